import { afterEach, describe, expect, it, vi } from "vitest";
import { click, render } from "../testing/render";
import { LEGAL_DOCUMENTS } from "./documents";
import { LegalModal } from "./LegalModal";
import { MiniMarkdown, type HeadingMode } from "./MiniMarkdown";

afterEach(() => {
  document.body.innerHTML = "";
});

// The block's children as tag and text, lists with their items, bold spans in brackets.
function outline(root: Element): string[] {
  const text = (el: Element): string =>
    [...el.childNodes]
      .map((n) =>
        n.nodeType === Node.TEXT_NODE
          ? n.textContent
          : n.nodeName === "STRONG"
            ? `[${text(n as Element)}]`
            : `<${n.nodeName}>`,
      )
      .join("");
  return [...root.children].map((el) => {
    const cls = el.className ? `.${el.className}` : "";
    if (el.tagName === "UL") return `ul(${[...el.children].map(text).join("|")})`;
    return `${el.tagName.toLowerCase()}${cls}:${text(el)}`;
  });
}

async function blocks(content: string, headingMode?: HeadingMode) {
  const r = await render(<MiniMarkdown content={content} className="extra" headingMode={headingMode} />);
  const root = r.container.firstElementChild!;
  return { root, outline: outline(root) };
}

describe("MiniMarkdown", () => {
  it.each<[string, string, HeadingMode | undefined, string[]]>([
    ["seven marks and no space are paragraphs", "####### x\n#x", undefined, ["p:####### x", "p:#x"]],
    ["a dash without space and a star item are paragraphs", "-x\n* x", undefined, ["p:-x", "p:* x"]],
    ["semantic headings: level 1 as h2, 2 to 6 as h3", "# A\n## B\n###### C", "semantic", ["h2:A", "h3:B", "h3:C"]],
    [
      "inline headings are bold paragraphs",
      "# A\n### **B** c",
      "inline",
      ["p.mini-markdown-heading:[A]", "p.mini-markdown-heading:[[B] c]"],
    ],
    ["two bold spans with plain text between", "a **b** c **d** e", undefined, ["p:a [b] c [d] e"]],
    ["four asterisks stay text", "x **** y", undefined, ["p:x **** y"]],
    ["an empty line splits two lists", "- a\n- **b**\n\n- c", undefined, ["ul(a|[b])", "ul(c)"]],
    [
      "a heading or a paragraph closes the list",
      "- a\n## H\n- b\nplain",
      undefined,
      ["ul(a)", "h3:H", "ul(b)", "p:plain"],
    ],
    ["lines are trimmed, items too", "   -   spaced  \n\t# T  ", undefined, ["ul(spaced)", "h2:T"]],
  ])("%s", async (_name, content, mode, expected) => {
    expect((await blocks(content, mode)).outline).toEqual(expected);
  });

  it("shows markup and entities as text and builds no element from them", async () => {
    const { root } = await blocks("<img src=x onerror=alert(1)> &amp;\n- <b>x</b>");
    expect(root.className).toBe("mini-markdown extra");
    expect(root.querySelector("img, b")).toBeNull();
    expect(root.querySelector("p")!.textContent).toBe("<img src=x onerror=alert(1)> &amp;");
    expect(root.querySelector("li")!.textContent).toBe("<b>x</b>");
  });
});

describe("LEGAL_DOCUMENTS and LegalModal", () => {
  const headings = (id: keyof typeof LEGAL_DOCUMENTS) =>
    LEGAL_DOCUMENTS[id].body
      .split("\n")
      .filter((l) => l.startsWith("## "))
      .map((l) => l.slice(3));

  it("holds the three documents with their titles, versions and numbered sections in order", () => {
    expect(Object.entries(LEGAL_DOCUMENTS).map(([id, d]) => [id, d.title, d.version])).toEqual([
      ["terms", "用户协议", "V1.1 · 2026-07-16"],
      ["privacy", "隐私政策", "V1.3 · 2026-07-26"],
      ["disclaimer", "免责声明", "V1.0 · 2026-05-10"],
    ]);
    expect(headings("terms")).toEqual(["1. 服务说明", "2. 账号注册", "3. 用户义务", "4. 免责声明", "5. 法律适用"]);
    expect(headings("privacy")).toEqual([
      "1. 收集哪些信息",
      "2. 信息使用",
      "3. 存储",
      "4. 保留期",
      "5. 您的权利",
      "6. 第三方",
      "7. 未成年人",
    ]);
    expect(headings("disclaimer")).toEqual([
      "一、信息性质",
      "二、数据准确性",
      "三、价格提醒",
      "四、投资风险",
      "五、禁止用途",
      "六、服务中断",
      "七、最终解释",
    ]);
    for (const id of ["terms", "privacy"] as const)
      expect(LEGAL_DOCUMENTS[id].body.trim().split("\n").at(-1)).toMatch(/@/);
  });

  it("opens on the given document, switches tabs while open, and closes only on the backdrop or the close button", async () => {
    const onClose = vi.fn();
    const r = await render(<LegalModal initialDoc="privacy" onClose={onClose} />);
    const q = (s: string) => document.querySelector(s)!;
    const shown = () => [
      q(".legal-tab.active").textContent,
      q(".legal-title").textContent,
      q(".legal-markdown h3").textContent,
    ];
    expect(shown()).toEqual(["隐私政策", "隐私政策V1.3 · 2026-07-26", "1. 收集哪些信息"]);
    expect(q(".legal-markdown").className).toBe("mini-markdown legal-markdown");

    await click([...document.querySelectorAll(".legal-tab")].find((t) => t.textContent === "免责声明")!);
    expect(shown()).toEqual(["免责声明", "免责声明V1.0 · 2026-05-10", "一、信息性质"]);
    await click(q(".legal-dialog"));
    await click(q(".legal-markdown p"));
    expect(onClose).not.toHaveBeenCalled();

    await click(q(".legal-backdrop"));
    await click(q('[aria-label="关闭"]'));
    expect(q(".legal-close").textContent).toBe("×");
    expect(onClose).toHaveBeenCalledTimes(2);
    await r.unmount();

    const plain = await render(<LegalModal onClose={onClose} />);
    expect(q(".legal-tab.active").textContent).toBe("用户协议");
    await plain.unmount();
  });
});
