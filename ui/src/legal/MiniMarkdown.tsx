// A small markdown dialect: headings, dash lists, paragraphs and bold spans. Built from elements and text nodes
// only; the text is never read as HTML.
import type { ReactNode } from "react";

export type HeadingMode = "semantic" | "inline";

const HEADING = /^(#{1,6})\s+(\S.*)$/;
const BOLD = /\*\*([^*]+)\*\*/g;

export function inlineBold(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const m of text.matchAll(BOLD)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(<strong key={out.length}>{m[1]}</strong>);
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function MiniMarkdown({
  content,
  className,
  headingMode = "semantic",
}: {
  content: string;
  className?: string;
  headingMode?: HeadingMode;
}) {
  const blocks: ReactNode[] = [];
  let items: string[] | null = null;
  const closeList = () => {
    if (!items) return;
    blocks.push(
      <ul key={blocks.length}>
        {items.map((item, i) => (
          <li key={i}>{inlineBold(item)}</li>
        ))}
      </ul>,
    );
    items = null;
  };
  for (const raw of content.split("\n")) {
    const line = raw.trim();
    const heading = HEADING.exec(line);
    if (heading) {
      closeList();
      const text = heading[2].trim();
      const key = blocks.length;
      if (headingMode === "inline") {
        blocks.push(
          <p key={key} className="mini-markdown-heading">
            <strong>{inlineBold(text)}</strong>
          </p>,
        );
      } else if (heading[1].length === 1) {
        blocks.push(<h2 key={key}>{inlineBold(text)}</h2>);
      } else {
        blocks.push(<h3 key={key}>{inlineBold(text)}</h3>);
      }
    } else if (line.startsWith("- ")) {
      (items ??= []).push(line.slice(2).trim());
    } else if (line === "") {
      closeList();
    } else {
      closeList();
      blocks.push(<p key={blocks.length}>{inlineBold(line)}</p>);
    }
  }
  closeList();
  return <div className={className ? `mini-markdown ${className}` : "mini-markdown"}>{blocks}</div>;
}
