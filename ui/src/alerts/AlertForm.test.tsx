import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, flush, render } from "../testing/render";
import { AlertForm, sliderText, sliderValue, targetFromText } from "./AlertForm";
import { AlertsPanel } from "./AlertsPanel";
import { ServicesProvider } from "../core/servicesContext";
import { createEventBus } from "../core/eventBus";
import { MemoryStorage } from "../testing/memoryStorage";
import { AlertRulesStore } from "./alertRulesStore";
import type { AlertRulesState } from "./useAlertRules";
import { normalizeAlertRule } from "./rules";
import type { WatchlistItem } from "../watchlist/store";

afterEach(() => {
  document.body.innerHTML = "";
});

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const form = (props: Partial<Parameters<typeof AlertForm>[0]> = {}) => {
  const onSubmit = vi.fn(async () => true);
  const onClose = vi.fn();
  return {
    onSubmit,
    onClose,
    el: (
      <AlertForm
        stockCode="600519"
        stockName="贵州茅台"
        currentPrice={10}
        onSubmit={onSubmit}
        onClose={onClose}
        {...props}
      />
    ),
  };
};
const q = (sel: string) => document.querySelector(sel) as HTMLElement;

describe("AlertForm", () => {
  it('"-5%" at 10.00 gives 9.50 below and submits it with note null', async () => {
    const f = form();
    await render(f.el);
    await type(q(".alert-form-field input") as HTMLInputElement, "-5%");
    expect(q(".alert-form-direction").textContent).toBe("跌到 · -5.00%");
    expect(q(".alert-form-submit").textContent).toBe("保存 · 跌到 9.50");
    expect(q('.preset[aria-pressed="true"]').textContent).toBe("-5%");
    await click(q(".alert-form-submit"));
    await flush();
    expect(f.onSubmit).toHaveBeenCalledWith({ target_price: 9.5, condition: "below", note: null });
    expect(f.onClose).toHaveBeenCalled();
  });

  it("an equal target at 4 decimals has no direction and is refused; a failed save keeps the form open", async () => {
    const f = form({ currentPrice: 10.12344 });
    f.onSubmit.mockResolvedValue(false);
    await render(f.el);
    const input = q(".alert-form-field input") as HTMLInputElement;
    await type(input, "10.1234");
    expect(q(".alert-form-submit").textContent).toBe("请先调整目标价");
    await act(async () =>
      q(".alert-form form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })),
    );
    expect(q(".alert-form-message").textContent).toBe("目标价需高于或低于现价");
    await type(input, "11");
    await click(q(".alert-form-submit"));
    await flush();
    expect(q(".alert-form-message").textContent).toBe("保存失败，请检查网络后重试");
    expect(f.onClose).not.toHaveBeenCalled();
  });

  it("editing sends note null for a rule with a note; Escape is ignored while saving", async () => {
    let resolve!: (v: boolean) => void;
    const f = form({ initial: { target_price: 12.3, condition: "above", note: "旧备注" } });
    f.onSubmit.mockImplementation(() => new Promise<boolean>((r) => (resolve = r)));
    await render(f.el);
    expect(q("h2").textContent).toBe("编辑提醒");
    expect((q(".alert-form-field input") as HTMLInputElement).value).toBe("12.30");
    await click(q(".alert-form-submit"));
    expect(q(".alert-form-submit").textContent).toBe("保存中…");
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(f.onClose).not.toHaveBeenCalled();
    await act(async () => resolve(true));
    expect(f.onSubmit).toHaveBeenCalledWith({ target_price: 12.3, condition: "above", note: null });
  });

  it("without a current price: no target from a percentage, disabled fields, and the waiting texts", async () => {
    expect(targetFromText("5%", null)).toBeNull();
    const f = form({ currentPrice: 0 });
    await render(f.el);
    expect(q(".alert-form-price").textContent).toBe("—");
    expect((q(".alert-form-field input") as HTMLInputElement).disabled).toBe(true);
    expect([q(".alert-form-submit").textContent, q(".alert-form-direction").textContent]).toEqual([
      "等待现价",
      "等待现价",
    ]);
    expect(document.querySelector(".alert-form-presets")).toBeNull();
  });

  it.each([
    ["0.00001", 10, 0.0001],
    ["+5 %", 10, 10.5],
    ["3.5%", 10, 10.35],
    ["abc", 10, null],
    ["-120%", 10, null],
    ["12.34567", 10, 12.3457],
  ])("text %s at %s gives %s", (t, cur, target) => expect(targetFromText(t, cur)).toBe(target));

  it.each([
    [13, 10, "+20.0%"],
    [7, 10, "−20"],
    [10.004, 10, "0.0%"],
    [10.26, 10, "+2.6%"],
  ])("slider at target %s of %s shows %s", (target, cur, text) => {
    const v = sliderValue(target, cur);
    if (text === "−20") expect(v).toBe(-20);
    else expect(sliderText(v)).toBe(text);
  });
});

describe("AlertsPanel", () => {
  const rules = [
    normalizeAlertRule({
      id: "1",
      user_id: "u1",
      code: "600519",
      condition: "above",
      target_price: 1800,
      status: "enabled",
    }),
    normalizeAlertRule({
      id: "2",
      user_id: "u1",
      code: "300750",
      condition: "below",
      target_price: 150.5,
      status: "triggered",
      triggered_at: "2026-03-04T02:05:00Z",
      note: "回踩",
    }),
    normalizeAlertRule({
      id: "3",
      user_id: "u1",
      code: "000001",
      condition: "below",
      target_price: 9,
      status: "disabled",
    }),
  ];
  const watch = [
    { assetId: "sh:600519", code: "600519", name: " 贵州茅台 ", price: 1700, changePercent: 1, prevClose: 1683 },
  ] as WatchlistItem[];
  const state = (over: Partial<AlertRulesState> = {}): AlertRulesState => ({
    rules,
    loading: false,
    loaded: true,
    error: null,
    userId: "u1",
    hasUnreadTriggered: false,
    pending: [],
    markTriggeredRead: vi.fn(),
    refresh: vi.fn(async () => undefined),
    create: vi.fn(),
    update: vi.fn(),
    remove: vi.fn(),
    reEnable: vi.fn(),
    ...over,
  });
  // The panel over a store that holds the given state.
  const panel = (s: AlertRulesState) => {
    const store = { ...s, subscribe: () => () => undefined, getState: () => s } as unknown as AlertRulesStore;
    return (
      <ServicesProvider services={{ alertRules: store }}>
        <AlertsPanel userId={s.userId} watchlist={watch} />
      </ServicesProvider>
    );
  };

  it("lists rules with their state and actions; orphans say 已移出自选 and cannot be edited", async () => {
    const s = state();
    await render(panel(s));
    expect(q(".alerts-title").textContent).toBe("价格预警 · 3");
    const rows = [...document.querySelectorAll(".alert-row")];
    const labels = rows.map((r) =>
      [...r.querySelectorAll(".alert-row-actions button")].map((b) => b.getAttribute("aria-label")),
    );
    expect(labels).toEqual([
      ["停用贵州茅台提醒", "编辑贵州茅台提醒", "删除贵州茅台提醒"],
      ["重新启用300750（已移出自选）提醒", "删除300750（已移出自选）提醒"],
      ["启用000001（已移出自选）提醒", "删除000001（已移出自选）提醒"],
    ]);
    expect(rows[0].querySelector(".alert-row-detail")!.textContent).toBe("涨到 1800.00现 1700.00");
    expect(rows[1].querySelector(".alert-row-name")!.textContent).toBe("已移出自选");
    expect(rows[1].querySelector(".alert-row-target")!.textContent).toBe("跌到 150.50");
    await click(rows[0].querySelector('[aria-label="停用贵州茅台提醒"]'));
    expect(s.update).toHaveBeenCalledWith("1", { status: "disabled" });
  });

  it.each([
    [{ userId: null, rules: [] }, "请先登录后使用价格提醒", "价格预警"],
    [{ loading: true, loaded: false, rules: [] }, "加载中…", "价格预警"],
    [{ rules: [], error: "网络连接失败" }, "暂时无法加载提醒，请检查网络后重试。", "价格预警 · 0"],
    [{ rules: [] }, "还没有价格提醒从下方自选列表添加，方向会按目标价自动判断。", "价格预警 · 0"],
  ])("state %j shows its body", async (over, body, title) => {
    await render(panel(state(over as Partial<AlertRulesState>)));
    expect([q(".alerts-body").textContent, q(".alerts-title").textContent]).toEqual([body, title]);
  });

  it("a pending change shows on its row and refuses a second press, also in a view mounted again", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let status = "enabled";
    const patches: unknown[] = [];
    const store = new AlertRulesStore(createEventBus(), {
      reloadService: async () => undefined,
      track: () => undefined,
      storage: () => new MemoryStorage(),
      later: (run) => (run(), () => undefined),
      api: {
        fetch: async () => [{ ...rules[0], status }],
        create: vi.fn(),
        update: async (_id, patch) => {
          patches.push(patch);
          await held;
          status = "disabled";
          return { ...rules[0], status };
        },
        remove: vi.fn(),
        reEnable: vi.fn(),
      },
    });
    store.follow("u1");
    const view = (
      <ServicesProvider services={{ alertRules: store }}>
        <AlertsPanel userId="u1" watchlist={watch} />
      </ServicesProvider>
    );
    const row = () => q(".alert-row");
    const buttons = () => [...row().querySelectorAll("button")].map((b) => [b.textContent, b.disabled]);
    const first = await render(view);
    await flush();
    expect(row().querySelector(".alert-row-status")!.textContent).toBe("监听中");
    await click(q('[aria-label="停用贵州茅台提醒"]'));
    await click(q('[aria-label="停用贵州茅台提醒"]'));
    expect(row().getAttribute("aria-busy")).toBe("true");
    expect(row().querySelector(".alert-row-status")!.textContent).toBe("处理中…");
    expect(buttons()).toEqual([
      ["停用", true],
      ["编辑", true],
      ["删除", true],
    ]);
    await first.unmount();
    await render(view);
    await flush();
    expect(row().querySelector(".alert-row-status")!.textContent).toBe("处理中…");
    await click(q('[aria-label="停用贵州茅台提醒"]'));
    expect(patches).toEqual([{ status: "disabled" }]);
    await act(async () => release());
    await flush();
    expect(row().getAttribute("aria-busy")).toBeNull();
    expect(row().querySelector(".alert-row-status")!.textContent).toBe("已停用");
    expect(buttons()).toEqual([
      ["启用", false],
      ["编辑", false],
      ["删除", false],
    ]);
  });
});
