// The page script's link rule: which clicks on links go to the desktop's URL handler through open_url.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";

const scriptPath = resolve(process.cwd(), "../src/shell/init_script.js");
const sent: { cmd: string; args: unknown }[] = [];

beforeAll(() => {
  const handler = {
    postMessage(text: string): Promise<string> {
      const m = JSON.parse(text) as { cmd: string; args: unknown };
      sent.push({ cmd: m.cmd, args: m.args });
      return Promise.resolve(JSON.stringify({ ok: true, value: null }));
    },
  };
  Object.defineProperty(window, "webkit", { value: { messageHandlers: { tidewell: handler } }, configurable: true });
  const script = readFileSync(scriptPath, "utf8")
    .replace("@TOKEN@", JSON.stringify("t"))
    .replace("@LABEL@", JSON.stringify("main"))
    .replace("@PLATFORM@", JSON.stringify("linux"))
    .replace("@SHELL_VERSION@", JSON.stringify("1.1.3"))
    .replace("@API_BASE@", JSON.stringify("https://api.example"))
    .replace("@CONTENT_BASE@", JSON.stringify("https://content.example"));
  new Function(script)();
});

beforeEach(() => {
  sent.length = 0;
  document.body.innerHTML = "";
});

function link(href: string, target?: string): HTMLAnchorElement {
  const a = document.createElement("a");
  a.href = href;
  if (target) a.target = target;
  a.innerHTML = "<span>open</span>";
  document.body.append(a);
  return a;
}

// Clicks the span inside the link; answers whether the click's default action was cancelled.
function click(a: HTMLAnchorElement, init: MouseEventInit = {}): boolean {
  const e = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
  a.firstElementChild!.dispatchEvent(e);
  return e.defaultPrevented;
}

const opened = () => sent.filter((m) => m.cmd === "plugin:opener|open_url").map((m) => (m.args as { url: string }).url);

describe("link clicks", () => {
  it("hands new-window links and Ctrl or Shift clicks on web, mail and phone links to open_url", () => {
    expect(click(link("https://www.tidewell.app/help", "_blank"))).toBe(true);
    expect(click(link("http://example.com/a?b=1"), { ctrlKey: true })).toBe(true);
    expect(click(link("mailto:help@tidewell.app"), { shiftKey: true })).toBe(true);
    expect(click(link("tel:+8610123456", "_blank"))).toBe(true);
    expect(opened()).toEqual([
      "https://www.tidewell.app/help",
      "http://example.com/a?b=1",
      "mailto:help@tidewell.app",
      "tel:+8610123456",
    ]);
  });

  it("leaves every other click to the page", () => {
    const web = () => link("https://www.tidewell.app/", "_blank");
    expect(click(link("https://www.tidewell.app/"))).toBe(false); // plain click, same window
    expect(click(web(), { altKey: true })).toBe(false);
    expect(click(web(), { metaKey: true })).toBe(false);
    expect(click(web(), { ctrlKey: true, altKey: true })).toBe(false);
    expect(click(web(), { button: 1 })).toBe(false);
    expect(click(web(), { button: 2 })).toBe(false);
    expect(click(link("file:///etc/passwd", "_blank"))).toBe(false);
    expect(click(link("javascript:void(0)"), { ctrlKey: true })).toBe(false);
    expect(click(link("ftp://h/x", "_blank"))).toBe(false);

    // The page handled it already.
    const handled = web();
    handled.addEventListener("click", (e) => e.preventDefault());
    expect(click(handled)).toBe(true);

    // A click outside any link.
    const div = document.createElement("div");
    div.innerHTML = "<span>x</span>";
    document.body.append(div);
    div.firstElementChild!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true }));

    expect(opened()).toEqual([]);
  });
});
