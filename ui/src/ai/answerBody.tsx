// Plain answers: the body, its sources and their copy text; opening outside addresses.
import { useState } from "react";
import { MiniMarkdown } from "../legal/MiniMarkdown";
import { isSafeWebUrl } from "../messages/messageApi";
import { isInHost } from "../shell/core";
import { openUrl } from "../shell/opener";
import type { AiChatMessage } from "./chatStore";
import { deepAnalysisText, priceAlertFactText, stockAnomalyText } from "./structuredText";

export interface AnswerSourceLink {
  name: string;
  url: string;
}

const MARKER = /^<sources>\s*$/i;
const HEADING = /^(?:#{1,6}\s*)?(?:信息)?来源(?:（[^）]*）|\([^)]*\))?\s*[:：]?\s*$/;
const LINK = /^\[[^\]]*\]\((\S+?)\)\s*$/;
const TRAILING_URL = /(https:\/\/\S+)$/;

function sourceOf(line: string): AnswerSourceLink | undefined {
  const t = line.trim().replace(/^[-*]\s*/, "");
  const target = LINK.exec(t)?.[1] ?? TRAILING_URL.exec(t)?.[1];
  if (!target) return undefined;
  try {
    const u = new URL(target);
    if (u.protocol !== "https:") return undefined;
    u.hash = "";
    return { name: u.hostname, url: u.toString() };
  } catch {
    return undefined;
  }
}

export function splitAnswerSources(content: string): { body: string; sources: AnswerSourceLink[] } {
  const lines = content.split(/\r?\n/);
  let at = lines.findIndex((l) => MARKER.test(l.trim()));
  if (at === -1) at = lines.findIndex((l) => HEADING.test(l.trim()));
  if (at === -1) return { body: content.trim(), sources: [] };
  const sources: AnswerSourceLink[] = [];
  const seen = new Set<string>();
  for (const line of lines.slice(at + 1)) {
    const s = sourceOf(line);
    if (s && !seen.has(s.url)) {
      seen.add(s.url);
      sources.push(s);
    }
  }
  return { body: lines.slice(0, at).join("\n").trim(), sources };
}

export function answerCopyText(message: Pick<AiChatMessage, "content" | "structured">): string {
  const s = message.structured;
  if (s?.kind === "stock_anomaly") return stockAnomalyText(s);
  if (s?.kind === "deep_analysis") return deepAnalysisText(s);
  if (s?.kind === "price_alert_fact") return priceAlertFactText(s);
  const { body, sources } = splitAnswerSources(message.content);
  if (sources.length === 0) return body;
  return `${body}\n\n来源\n${sources.map((x) => `- ${x.name}: ${x.url}`).join("\n")}`;
}

export interface ExternalOpenDeps {
  inHost: () => boolean;
  open: (url: string) => Promise<unknown>;
  windowOpen: (url: string, target: string, features: string) => unknown;
}

const defaultOpenDeps: ExternalOpenDeps = {
  inHost: isInHost,
  open: openUrl,
  windowOpen: (url, target, features) => window.open(url, target, features),
};

// Only absolute http and https addresses are opened: in the system browser, else in a new window.
export async function openExternalUrl(url: string, deps: ExternalOpenDeps = defaultOpenDeps): Promise<void> {
  if (!isSafeWebUrl(url)) {
    console.warn("not opening an address that is not http or https:", url);
    return;
  }
  const href = new URL(url).toString();
  if (deps.inHost()) {
    try {
      await deps.open(href);
      return;
    } catch {
      // fall through to a browser window
    }
  }
  deps.windowOpen(href, "_blank", "noopener,noreferrer");
}

export function AiAnswerBody({ content }: { content: string }) {
  const { body, sources } = splitAnswerSources(content);
  const [open, setOpen] = useState(false);
  return (
    <div className="ai-answer-body">
      <MiniMarkdown content={body} headingMode="inline" />
      {sources.length > 0 && (
        <div className="ai-sources">
          <button type="button" className="ai-sources-toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
            {`来源(${sources.length})`}
          </button>
          {open && (
            <ol className="ai-source-list">
              {sources.map((s, i) => (
                <li key={s.url}>
                  <button
                    type="button"
                    title={s.url}
                    aria-label={`打开来源：${s.name}`}
                    onClick={() => void openExternalUrl(s.url)}
                  >
                    <span className="ai-source-no">{i + 1}</span>
                    <span className="ai-source-name">{s.name}</span>
                  </button>
                </li>
              ))}
            </ol>
          )}
        </div>
      )}
    </div>
  );
}
