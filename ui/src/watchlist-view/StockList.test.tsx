import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, render } from "../testing/render";
import { StockList } from "./StockList";
import type { StockRowItem } from "./types";
import { reorderTarget } from "./useStockReorder";

const ROW_H = 40;
const LIST_TOP = 100;

function row(code: string, changePercent = 1.2, extra: Partial<StockRowItem> = {}): StockRowItem {
  return {
    assetId: `sh:${code}`,
    market: "sh",
    code,
    name: `名${code}`,
    price: 10,
    changeAmount: 0.12,
    changePercent,
    quoteLoading: false,
    pinned: false,
    ...extra,
  };
}
const five = ["600001", "600002", "600003", "600004", "600005"].map((c) => row(c));

const rect = (top: number, height: number, left = 0, width = 300) =>
  ({
    top,
    bottom: top + height,
    left,
    right: left + width,
    height,
    width,
    x: left,
    y: top,
    toJSON: () => ({}),
  }) as DOMRect;

// Lays the list out as the browser would: rows of 40 px from y = 100, moved up by the list's scroll offset.
function layout(list: HTMLElement, viewHeight: number) {
  const rows = () => Array.from(list.querySelectorAll<HTMLElement>("[data-stock-reorder-row]"));
  list.getBoundingClientRect = () => rect(LIST_TOP, viewHeight);
  Object.defineProperty(list, "clientHeight", { configurable: true, get: () => viewHeight });
  Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => rows().length * ROW_H });
  for (const el of rows()) {
    el.getBoundingClientRect = () => rect(LIST_TOP + rows().indexOf(el) * ROW_H - list.scrollTop, ROW_H);
  }
}

const pointer = (type: string, x: number, y: number, init: PointerEventInit = {}) =>
  new PointerEvent(type, {
    bubbles: true,
    cancelable: true,
    pointerId: 1,
    isPrimary: true,
    button: 0,
    clientX: x,
    clientY: y,
    ...init,
  });

async function mount(stocks = five, viewHeight = 400) {
  const onReorder = vi.fn();
  const onStockClick = vi.fn();
  const onContextMenu = vi.fn();
  const r = await render(
    <StockList stocks={stocks} onReorder={onReorder} onStockClick={onStockClick} onContextMenu={onContextMenu} />,
  );
  const list = r.container.querySelector<HTMLElement>(".stock-list")!;
  list.style.overflowY = "auto";
  layout(list, viewHeight);
  const rowEl = (i: number) => list.querySelectorAll<HTMLElement>(".stock-row")[i];
  const fire = (target: EventTarget, e: Event) => act(async () => void target.dispatchEvent(e));
  // A press on row i at (x, y), then moves; returns the release helper.
  const press = async (i: number, y: number, x = 50) => fire(rowEl(i), pointer("pointerdown", x, y));
  const move = (x: number, y: number) => fire(window, pointer("pointermove", x, y));
  // The release and the click the browser sends after it, in one task as in a browser.
  const release = (x: number, y: number) =>
    act(async () => {
      window.dispatchEvent(pointer("pointerup", x, y));
      rowEl(0).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    });
  return { r, list, rowEl, onReorder, onStockClick, onContextMenu, press, move, release, fire };
}

afterEach(() => {
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-stock-reordering");
  document.body.className = "";
});

describe("reorder target", () => {
  const centres = [0, 1, 2, 3, 4].map((i) => LIST_TOP + i * ROW_H + ROW_H / 2);
  const press = { index: 1, offsetY: 20, height: ROW_H, centres };
  it.each([
    ["no travel", 160, 0, 1],
    ["past the third row's centre only", 201, 0, 2],
    ["past the third and fourth", 241, 0, 3],
    ["beyond the end", 900, 0, 4],
    ["above the top", -50, 0, 0],
    ["scrolled 80 px: the same pointer y is two rows further down", 161, 80, 3],
  ])("%s", (_name, y, scrolled, expected) => {
    expect(reorderTarget(press, y, scrolled)).toBe(expected);
  });
});

describe("dragging rows", () => {
  it("a 4 px press stays a click; 5 px starts a drag whose click is swallowed", async () => {
    const m = await mount();
    await m.press(1, 160);
    await m.move(50, 164);
    expect(document.documentElement.hasAttribute("data-stock-reordering")).toBe(false);
    await m.fire(window, pointer("pointerup", 50, 164));
    await click(m.rowEl(1));
    expect(m.onStockClick).toHaveBeenCalledWith(five[1]);

    m.onStockClick.mockClear();
    await m.press(1, 160);
    await m.move(53, 164);
    expect(document.documentElement.getAttribute("data-stock-reordering")).toBe("true");
    expect(document.body.classList.contains("stock-reordering")).toBe(true);
    expect(m.rowEl(1).className).toBe("stock-row stock-reorder-dragging");
    await m.release(53, 164);
    expect(m.onStockClick).not.toHaveBeenCalled();
    expect(m.onReorder).not.toHaveBeenCalled();
    expect(document.documentElement.hasAttribute("data-stock-reordering")).toBe(false);
    expect(document.body.classList.contains("stock-reordering")).toBe(false);
    // The blocker is gone by the next tick.
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    await click(m.rowEl(0));
    expect(m.onStockClick).toHaveBeenCalledTimes(1);
  });

  it("the second of five dragged past the third and fourth lands at 3, those two drawn one row higher", async () => {
    const m = await mount();
    await m.press(1, 160);
    await m.move(50, 200);
    await m.move(50, 241);
    const transforms = [0, 1, 2, 3, 4].map((i) => m.rowEl(i).style.transform);
    expect(transforms).toEqual(["", "translateY(81px) scale(1.02)", "translateY(-40px)", "translateY(-40px)", ""]);
    expect(m.rowEl(0).className).toBe("stock-row stock-reorder-shifting");
    await m.release(50, 241);
    expect(m.onReorder).toHaveBeenCalledExactlyOnceWith("sh:600002", 3);
    expect(m.rowEl(2).style.transform).toBe("");
  });

  it("dragging up shifts the rows between down by one row", async () => {
    const m = await mount();
    await m.press(3, 240);
    await m.move(50, 150);
    expect([0, 1, 2, 3, 4].map((i) => m.rowEl(i).style.transform.startsWith("translateY(40px)"))).toEqual([
      false,
      true,
      true,
      false,
      false,
    ]);
    await m.release(50, 150);
    expect(m.onReorder).toHaveBeenCalledExactlyOnceWith("sh:600004", 1);
  });

  it.each([
    [
      "Escape",
      async (m: Awaited<ReturnType<typeof mount>>) => {
        await m.fire(window, new KeyboardEvent("keydown", { key: "Escape" }));
        await m.release(50, 241);
      },
    ],
    ["a drop outside the window", (m: Awaited<ReturnType<typeof mount>>) => m.release(50, window.innerHeight + 10)],
    ["a drop outside the list", (m: Awaited<ReturnType<typeof mount>>) => m.release(350, 241)],
    [
      "pointer cancel",
      async (m: Awaited<ReturnType<typeof mount>>) => {
        await m.fire(window, pointer("pointercancel", 50, 241));
        await m.release(50, 241);
      },
    ],
    [
      "a changed row list",
      async (m: Awaited<ReturnType<typeof mount>>) => {
        await m.r.rerender(
          <StockList
            stocks={five.slice(0, 4)}
            onReorder={m.onReorder}
            onStockClick={() => {}}
            onContextMenu={() => {}}
          />,
        );
        await m.release(50, 241);
      },
    ],
  ])("%s ends the drag without a change", async (_name, finish) => {
    const m = await mount();
    await m.press(1, 160);
    await m.move(50, 241);
    await finish(m);
    expect(m.onReorder).not.toHaveBeenCalled();
    expect(document.documentElement.hasAttribute("data-stock-reordering")).toBe(false);
    expect(m.rowEl(1).style.transform).toBe("");
  });

  it("a release in the scroll area's padding below the rows drops at the nearest position; outside the area it changes nothing", async () => {
    const onReorder = vi.fn();
    const r = await render(
      <div className="scroller">
        <StockList stocks={five} onReorder={onReorder} onStockClick={() => {}} onContextMenu={() => {}} />
      </div>,
    );
    // The rows end at y = 300; the scroll area keeps 16 px below them, as the notebook and code skins do.
    const scroller = r.container.querySelector<HTMLElement>(".scroller")!;
    scroller.style.overflowY = "auto";
    scroller.getBoundingClientRect = () => rect(LIST_TOP, 5 * ROW_H + 16);
    const list = r.container.querySelector<HTMLElement>(".stock-list")!;
    layout(list, 5 * ROW_H);
    const rowEl = (i: number) => list.querySelectorAll<HTMLElement>(".stock-row")[i];
    for (const [y, want] of [
      [LIST_TOP + 5 * ROW_H + 16 + 4, null],
      [LIST_TOP + 5 * ROW_H + 10, 4],
    ] as const) {
      onReorder.mockClear();
      await act(async () => void rowEl(0).dispatchEvent(pointer("pointerdown", 50, 120)));
      await act(async () => void window.dispatchEvent(pointer("pointermove", 50, y)));
      await act(async () => void window.dispatchEvent(pointer("pointerup", 50, y)));
      if (want === null) expect(onReorder).not.toHaveBeenCalled();
      else expect(onReorder).toHaveBeenCalledExactlyOnceWith("sh:600001", want);
    }
  });

  it("a press whose release was lost gives way to the next press", async () => {
    const m = await mount();
    await m.press(0, 120);
    await m.press(1, 160);
    await m.move(50, 241);
    await m.release(50, 241);
    expect(m.onReorder).toHaveBeenCalledExactlyOnceWith("sh:600002", 3);
  });

  it("other buttons and secondary pointers do not start a drag", async () => {
    const m = await mount();
    for (const init of [{ button: 2 }, { isPrimary: false }]) {
      await m.fire(m.rowEl(1), pointer("pointerdown", 50, 160, init));
      await m.move(50, 241);
      await m.fire(window, pointer("pointerup", 50, 241));
    }
    expect(document.documentElement.hasAttribute("data-stock-reordering")).toBe(false);
    expect(m.onReorder).not.toHaveBeenCalled();
  });

  it("near the bottom of a scrolling list each move scrolls 8 px and the target follows the content", async () => {
    const twenty = Array.from({ length: 20 }, (_, i) => row(String(600100 + i)));
    const m = await mount(twenty, 200);
    // Edge zone: min(28, 200 / 4) = 28 px, so the bottom zone starts at y = 272.
    await m.press(0, 120);
    await m.move(50, 271);
    expect(m.list.scrollTop).toBe(0);
    for (let i = 0; i < 5; i++) await m.move(50, 280);
    expect(m.list.scrollTop).toBe(40);
    // The dragged centre is 280; row i's press-time centre 120 + 40 i moved up 40 lies above it for rows 1 to 4.
    expect(m.rowEl(0).style.transform).toBe("translateY(200px) scale(1.02)");
    await m.release(50, 280);
    expect(m.onReorder).toHaveBeenCalledExactlyOnceWith("sh:600100", 4);
  });
});

describe("rows", () => {
  it.each([
    [1.2, "+1.20%", "up"],
    [0, "0.00%", "flat"],
    [-0.85, "-0.85%", "down"],
    [-0.004, "-0.00%", "down"],
  ])("change %s reads %s with the %s tint", async (cp, text, dir) => {
    const r = await render(
      <StockList stocks={[row("600519", cp)]} onReorder={() => {}} onStockClick={() => {}} onContextMenu={() => {}} />,
    );
    const badge = r.container.querySelector(".stock-badge")!;
    expect(badge.textContent).toBe(text);
    expect(badge.className).toBe(`stock-badge ${dir}`);
    expect(r.container.querySelector(".stock-price")!.className).toBe(`stock-price ${dir}`);
  });

  it("a loading row shows the placeholder instead of the price; keys and right clicks reach the callbacks", async () => {
    const m = await mount([row("600519", 0, { quoteLoading: true, price: 1688 }), row("000001")]);
    expect(m.rowEl(0).querySelector(".stock-price")).toBeNull();
    expect(m.rowEl(0).querySelector('[aria-label="行情加载中"]')).not.toBeNull();
    expect(m.rowEl(1).querySelector(".stock-price")!.textContent).toBe("10.00");
    expect(m.rowEl(0).getAttribute("role")).toBe("button");
    expect(m.rowEl(0).tabIndex).toBe(0);
    for (const key of ["Enter", " ", "a"])
      await m.fire(m.rowEl(1), new KeyboardEvent("keydown", { key, bubbles: true }));
    expect(m.onStockClick).toHaveBeenCalledTimes(2);
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 9, clientY: 8 });
    await m.fire(m.rowEl(1), menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(m.onContextMenu).toHaveBeenCalledOnce();
    expect(m.onContextMenu.mock.calls[0][1]).toEqual(row("000001"));
  });

  it("the list is a window drag region whose rows do not start a window drag", async () => {
    const { fakeHost } = await import("../shell/fake");
    const { setTransport } = await import("../shell/core");
    setTransport(fakeHost.transport("main"));
    fakeHost.handle("plugin:window|start_dragging", () => null);
    const { installDragRegions } = await import("../app/dragRegions");
    const off = installDragRegions(document);
    const m = await mount();
    const before = fakeHost.calls.length;
    const down = (el: Element) =>
      el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
    down(m.rowEl(1).querySelector(".stock-name")!);
    expect(fakeHost.calls.slice(before).map((c) => c.cmd)).toEqual([]);
    down(m.list);
    expect(fakeHost.calls.slice(before).map((c) => c.cmd)).toEqual(["plugin:window|start_dragging"]);
    off();
  });
});
