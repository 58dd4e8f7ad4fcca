import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, render } from "../testing/render";
import { placeMenu, StockContextMenu } from "./StockContextMenu";
import { WatchlistEmptyState } from "./WatchlistEmptyState";

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("menu placement", () => {
  // A 140 x 150 menu in a 400 x 300 window.
  it.each([
    ["top-left corner", 0, 0, { left: 4, top: 4, origin: "top left" }],
    ["middle", 100, 100, { left: 100, top: 100, origin: "top left" }],
    ["bottom-right corner", 398, 297, { left: 256, top: 146, origin: "bottom right" }],
    ["top-right", 390, 20, { left: 256, top: 20, origin: "top right" }],
    ["bottom-left", 10, 290, { left: 10, top: 146, origin: "bottom left" }],
    ["exactly half-way stays top left", 200, 150, { left: 200, top: 146, origin: "top left" }],
  ])("%s", (_name, x, y, expected) => {
    expect(placeMenu(x, y, 140, 150, 400, 300)).toEqual(expected);
  });
});

async function openMenu(props: Partial<Parameters<typeof StockContextMenu>[0]> = {}) {
  const calls: string[] = [];
  const log = (name: string) => () => calls.push(name);
  const r = await render(
    <StockContextMenu
      x={20}
      y={30}
      stockName="贵州茅台"
      pinned={false}
      onDelete={log("delete")}
      onClose={log("close")}
      onTogglePin={log("pin")}
      onAskAi={log("ai")}
      onSetAlert={log("alert")}
      {...props}
    />,
  );
  const items = () => Array.from(document.querySelectorAll(".stock-menu-item")).map((b) => b.textContent);
  const item = (label: string) =>
    Array.from(document.querySelectorAll(".stock-menu-item")).find((b) => b.textContent === label)!;
  return { r, calls, items, item };
}

describe("the row menu", () => {
  it("lists its items, each calling its action and closing (delete leaves closing to the caller)", async () => {
    for (const [label, expected] of [
      ["置顶", ["pin", "close"]],
      ["删除", ["delete"]],
      ["AI 问股", ["ai", "close"]],
      ["价格提醒", ["alert", "close"]],
    ] as const) {
      const m = await openMenu();
      expect(document.querySelector(".stock-menu-header")!.textContent).toBe("贵州茅台");
      expect(m.items()).toEqual(["置顶", "删除", "AI 问股", "价格提醒"]);
      await click(m.item(label));
      expect(m.calls).toEqual(expected);
      await m.r.unmount();
    }
    const pinned = await openMenu({ pinned: true, onTogglePin: undefined, onSetAlert: undefined });
    expect(pinned.items()).toEqual(["删除", "AI 问股"]);
    await pinned.r.unmount();
    const unpin = await openMenu({ pinned: true });
    expect(unpin.items()[0]).toBe("取消置顶");
    // Unmounted, so its outside-press timer cannot fire after the file's document is gone.
    await unpin.r.unmount();
  });

  it("closes on Escape, a press on the backdrop, a right click on it, and an outside press only after 50 ms", async () => {
    vi.useFakeTimers();
    const press = (el: Element, type = "mousedown") => {
      const e = new MouseEvent(type, { bubbles: true, cancelable: true });
      act(() => void el.dispatchEvent(e));
      return e;
    };
    const outside = document.createElement("div");
    document.body.append(outside);

    let m = await openMenu();
    press(outside);
    expect(m.calls).toEqual([]);
    await act(async () => vi.advanceTimersByTime(50));
    press(document.querySelector(".stock-menu-header")!);
    expect(m.calls).toEqual([]);
    press(outside);
    expect(m.calls).toEqual(["close"]);
    await m.r.unmount();

    m = await openMenu();
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(m.calls).toEqual(["close"]);
    await m.r.unmount();

    m = await openMenu();
    press(document.querySelector(".stock-menu-backdrop")!);
    expect(m.calls).toEqual(["close"]);
    await m.r.unmount();

    m = await openMenu();
    const e = press(document.querySelector(".stock-menu-backdrop")!, "contextmenu");
    expect(e.defaultPrevented).toBe(true);
    expect(m.calls).toEqual(["close"]);
    await m.r.unmount();
  });

  it("is clamped inside the window from its measured size, also after a resize", async () => {
    const width = vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(140);
    const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(150);
    vi.stubGlobal("innerWidth", 400);
    vi.stubGlobal("innerHeight", 300);
    const m = await openMenu({ x: 398, y: 297 });
    const menu = document.querySelector<HTMLElement>(".stock-menu")!;
    expect([menu.style.left, menu.style.top, menu.dataset.origin]).toEqual(["256px", "146px", "bottom right"]);
    vi.stubGlobal("innerWidth", 800);
    vi.stubGlobal("innerHeight", 600);
    await act(async () => void window.dispatchEvent(new Event("resize")));
    expect([menu.style.left, menu.style.top, menu.dataset.origin]).toEqual(["398px", "297px", "top left"]);
    await m.r.unmount();
    width.mockRestore();
    height.mockRestore();
    vi.unstubAllGlobals();
  });
});

describe("empty states", () => {
  it.each([
    ["login", "登录后查看并同步你的自选股点此登录 / 注册👆", "onLogin"],
    ["default", "点击搜索，输入名称/代码添加👆，点⊗关闭👆祝您发大财💰💰💰", "onAddClick"],
  ] as const)("%s", async (variant, text, handler) => {
    const onLogin = vi.fn();
    const onAddClick = vi.fn();
    const r = await render(<WatchlistEmptyState variant={variant} onLogin={onLogin} onAddClick={onAddClick} />);
    const block = r.container.querySelector(".watchlist-empty")!;
    expect(block.textContent).toBe(text);
    expect(block.hasAttribute("data-tidewell-drag-region")).toBe(true);
    await click(block);
    expect(handler === "onLogin" ? onLogin : onAddClick).toHaveBeenCalledOnce();
    expect(handler === "onLogin" ? onAddClick : onLogin).not.toHaveBeenCalled();
    expect(r.container.querySelector(".red")!.textContent).toBe(variant === "login" ? "登录 / 注册" : "祝您发");
  });
});
