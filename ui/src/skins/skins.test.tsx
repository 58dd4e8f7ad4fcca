import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, render } from "../testing/render";
import type { StockRowItem } from "../watchlist-view/types";
import { ExcelSkin } from "./ExcelSkin";
import { NotebookSkin } from "./NotebookSkin";
import { DEFAULT_NOTEBOOK_TEXT, NOTEBOOK_KEY } from "./notebookText";
import { PythonSkin } from "./PythonSkin";
import { SkinPicker } from "./SkinPicker";

function row(i: number, changePercent = 1.2, extra: Partial<StockRowItem> = {}): StockRowItem {
  const code = String(600000 + i);
  return {
    assetId: `sh:${code}`,
    market: "sh",
    code,
    name: `股${i}`,
    price: 10 + i,
    changeAmount: 0.12,
    changePercent,
    quoteLoading: false,
    pinned: false,
    ...extra,
  };
}
const noop = () => {};
const skinProps = (stocks: StockRowItem[]) => ({ stocks, onReorder: noop, onStockClick: noop, onContextMenu: noop });
const texts = (root: ParentNode, selector: string) =>
  Array.from(root.querySelectorAll(selector)).map((e) => e.textContent);

beforeEach(() => localStorage.clear());
afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("notebook", () => {
  it("has the eleven-line default text without a final line break", () => {
    const lines = DEFAULT_NOTEBOOK_TEXT.split("\n");
    expect(lines).toHaveLength(11);
    expect(lines[0]).toBe("# 行路难 · 李白");
    expect(lines[8]).toBe("---");
    expect(lines[10]).toBe('输入"/恢复"回车可找回默认内容');
    expect(DEFAULT_NOTEBOOK_TEXT.endsWith("\n")).toBe(false);
  });

  it.each([
    ["nothing stored", null, DEFAULT_NOTEBOOK_TEXT],
    ["an own text", "买入计划\n第二行", "买入计划\n第二行"],
    ["an empty text", "", ""],
    ["an old text with Morrow", "写给 Morrow 的便签", DEFAULT_NOTEBOOK_TEXT],
    ["an old text explaining the format", "开头\n记事本是一种纯文本格式。\n结尾", DEFAULT_NOTEBOOK_TEXT],
  ])("opens with %s", async (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(NOTEBOOK_KEY, stored);
    const r = await render(<NotebookSkin {...skinProps([])} />);
    expect(r.container.querySelector<HTMLTextAreaElement>(".notebook-editor")!.value).toBe(expected);
    // Opening never writes.
    expect(localStorage.getItem(NOTEBOOK_KEY)).toBe(stored);
  });

  it("opens with the default text when storage cannot be read", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("blocked");
    });
    const r = await render(<NotebookSkin {...skinProps([])} />);
    expect(r.container.querySelector<HTMLTextAreaElement>(".notebook-editor")!.value).toBe(DEFAULT_NOTEBOOK_TEXT);
  });

  async function type(editor: HTMLTextAreaElement, value: string) {
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(editor, value);
      editor.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }

  it.each([
    ["a plain edit", "今天/恢复了心情", "今天/恢复了心情"],
    ["/恢复 at the end", "随便写写/恢复", DEFAULT_NOTEBOOK_TEXT],
    ["/恢复 and a line break", "随便写写/恢复\n", DEFAULT_NOTEBOOK_TEXT],
    ["/恢复 and a Windows line break", "/恢复\r\n", DEFAULT_NOTEBOOK_TEXT],
    ["/恢复 then more text", "/恢复\n还有", "/恢复\n还有"],
  ])("stores %s at once", async (_name, typed, expected) => {
    localStorage.setItem(NOTEBOOK_KEY, "旧文字");
    const r = await render(<NotebookSkin {...skinProps([])} />);
    const editor = r.container.querySelector<HTMLTextAreaElement>(".notebook-editor")!;
    await type(editor, typed);
    expect(editor.value).toBe(expected);
    expect(localStorage.getItem(NOTEBOOK_KEY)).toBe(expected);
  });

  it("keeps the edit when storage refuses it, and grows the editor to its content", async () => {
    const r = await render(<NotebookSkin {...skinProps([])} />);
    const editor = r.container.querySelector<HTMLTextAreaElement>(".notebook-editor")!;
    expect(editor.getAttribute("spellcheck")).toBe("false");
    Object.defineProperty(editor, "scrollHeight", {
      configurable: true,
      get: () => 20 * editor.value.split("\n").length,
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    await type(editor, "一\n二\n三");
    expect(editor.value).toBe("一\n二\n三");
    expect(editor.style.height).toBe("60px");
  });

  it("lists the rows as text lines with sign classes", async () => {
    const r = await render(
      <NotebookSkin {...skinProps([row(1, 1.5), row(2, -0.004), row(3, 0, { quoteLoading: true })])} />,
    );
    expect(r.container.querySelector(".nb-title")!.textContent).toBe("# 关注列表");
    expect(r.container.querySelector(".nb-hint")!.textContent).toBe("右键股票可置顶或删除：");
    expect(texts(r.container, ".nb-row")).toEqual([
      "股1 600001 11.00 +1.50%",
      "股2 600002 12.00 -0.00%",
      "股3 600003  0.00%",
    ]);
    expect(texts(r.container, ".nb-row > span:last-child").length).toBe(3);
    expect(Array.from(r.container.querySelectorAll(".nb-row > span:last-child")).map((e) => e.className)).toEqual([
      "nb-up",
      "nb-down",
      "nb-flat",
    ]);
    expect(r.container.querySelector('.nb-row [aria-label="行情加载中"]')).not.toBeNull();
  });
});

describe("spreadsheet", () => {
  it("shows the hint row for an empty list, and rows numbered from 2 otherwise", async () => {
    const r = await render(<ExcelSkin {...skinProps([])} />);
    expect(r.container.querySelector(".xl-cell-name")!.textContent).toBe("A1");
    expect(r.container.querySelector(".xl-formula-text")!.textContent).toBe("自选股监控表");
    expect(texts(r.container, ".xl-columns > span")).toEqual(["", "A", "B", "C", "D", "E"]);
    expect(texts(r.container, ".xl-head > span")).toEqual(["1", "名称", "代码", "最新价", "涨跌价", "涨跌幅"]);
    expect(texts(r.container, ".xl-body > .xl-row")).toEqual(["2表头文字可改最多5字，添加关注股后该行自动消失"]);

    await r.rerender(<ExcelSkin {...skinProps([row(1)])} />);
    expect(r.container.querySelector(".xl-hint")).toBeNull();
    expect(texts(r.container, ".xl-stock > span")).toEqual(["2", "股1", "600001", "11.00", "+0.12", "+1.20%"]);
  });

  it.each([
    [-1.5, -0.42, ["-0.42", "-1.50%"]],
    [0, 0, ["0.00", "0.00%"]],
    [2, 0.3, ["+0.30", "+2.00%"]],
  ])("change %s / %s reads %j", async (cp, amount, expected) => {
    const r = await render(<ExcelSkin {...skinProps([row(1, cp, { changeAmount: amount })])} />);
    expect(texts(r.container, ".xl-stock > span").slice(4)).toEqual(expected);
  });
});

describe("source code", () => {
  it("writes each row as four lines, numbered with two digits", async () => {
    const stocks = Array.from({ length: 10 }, (_, i) => row(i + 1));
    stocks[9] = row(10, -1.5, { changeAmount: -0.42 });
    stocks[1] = row(2, 0, { changeAmount: 0, quoteLoading: true });
    const r = await render(<PythonSkin {...skinProps(stocks)} />);
    const blocks = Array.from(r.container.querySelectorAll(".py-block"));
    const lines = (b: Element) => texts(b, ".py-line");
    expect(lines(blocks[0])).toEqual([
      "# 01. 股1",
      'code = "600001"',
      "price = (11.00)，Current Price = (+0.12)",
      "volatility = (+1.20%)",
    ]);
    expect(lines(blocks[2])[0]).toBe("# 03. 股3");
    expect(lines(blocks[9])).toEqual([
      "# 10. 股10",
      'code = "600010"',
      "price = (20.00)，Current Price = (-0.42)",
      "volatility = (-1.50%)",
    ]);
    expect(lines(blocks[1]).slice(2)).toEqual(["price = ()，Current Price = (0.00)", "volatility = (0.00%)"]);
    expect(blocks[1].querySelector('[aria-label="行情加载中"]')).not.toBeNull();
    const volatility = (b: Element) => b.querySelector(".py-line:last-child > span:nth-child(3)")!.className;
    expect([volatility(blocks[0]), volatility(blocks[1]), volatility(blocks[9])]).toEqual([
      "py-up",
      "py-flat",
      "py-down",
    ]);
  });
});

describe("every disguise skin", () => {
  it.each([
    ["notebook", NotebookSkin, ".nb-row"],
    ["excel", ExcelSkin, ".xl-stock"],
    ["python", PythonSkin, ".py-block"],
  ] as const)(
    "%s: a drag region whose rows open on click, report right clicks and carry reorder bindings",
    async (_n, Skin, rowSel) => {
      const onStockClick = vi.fn();
      const onContextMenu = vi.fn();
      const stocks = [row(1), row(2)];
      const r = await render(
        <Skin stocks={stocks} onReorder={noop} onStockClick={onStockClick} onContextMenu={onContextMenu} />,
      );
      expect(r.container.firstElementChild!.hasAttribute("data-tidewell-drag-region")).toBe(true);
      const rows = Array.from(r.container.querySelectorAll<HTMLElement>(rowSel));
      expect(rows.map((e) => e.dataset.stockReorderRow)).toEqual(["sh:600001", "sh:600002"]);
      await click(rows[1]);
      expect(onStockClick).toHaveBeenCalledExactlyOnceWith(stocks[1]);
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      await act(async () => void rows[0].dispatchEvent(e));
      expect(e.defaultPrevented).toBe(true);
      expect(onContextMenu.mock.calls[0][1]).toBe(stocks[0]);
    },
  );
});

describe("skin picker", () => {
  it("lists the four skins, marks the current one and reports a choice before closing", async () => {
    const calls: string[] = [];
    const r = await render(
      <SkinPicker current="excel" onChange={(s) => calls.push(`change:${s}`)} onClose={() => calls.push("close")} />,
    );
    expect(r.container.querySelector(".skin-picker-title")!.textContent).toBe("选择皮肤");
    expect(texts(r.container, ".skin-picker-label")).toEqual(["默认列表", "记事本", "Excel", "Python"]);
    expect(texts(r.container, ".skin-picker-item.active")).toEqual(["Excel✓"]);
    await click(r.container.querySelector('[data-skin="python"]'));
    expect(calls).toEqual(["change:python", "close"]);
  });

  it("closes on Escape and on an outside press from 50 ms on", async () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const r = await render(<SkinPicker current="default" onChange={noop} onClose={onClose} />);
    const press = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    press(document.body);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(50));
    press(r.container.querySelector(".skin-picker-title")!);
    expect(onClose).not.toHaveBeenCalled();
    press(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
