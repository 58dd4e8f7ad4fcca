import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, render } from "../testing/render";
import { AnomalyPanel, anomalyTime } from "./AnomalyPanel";
import { BriefingCard } from "./BriefingCard";
import { messageTimeLabel, placeTimeline } from "./timeline";

const pad = (n: number) => String(n).padStart(2, "0");
const today = (() => {
  const d = new Date();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
})();
const briefing = (slot: string, unread = false, extra: Record<string, unknown> = {}) => ({
  day: today,
  slot,
  unread,
  title: `${slot} 标题`,
  points: ["第一条要点很长很长很长", "第二条"],
  content: "正文",
  sources: [
    { name: "好源", url: "https://a.example" },
    { name: "坏源", url: "javascript:alert(1)" },
  ],
  ...extra,
});

function setWindow(w: number, h: number) {
  Object.defineProperty(window, "innerWidth", { value: w, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: h, configurable: true });
}

const cardProps = (briefings: ReturnType<typeof briefing>[]) => ({
  briefings,
  loading: false,
  authenticated: true,
  hasWatchlist: true,
  onMarkRead: vi.fn(),
  onFollowUp: vi.fn(),
  onRequireLogin: vi.fn(),
});

afterEach(() => {
  document.body.innerHTML = "";
});

describe("BriefingCard", () => {
  it("shows the latest slot, disables the missing one and switches slots", async () => {
    setWindow(400, 300);
    const p = cardProps([briefing("am"), briefing("noon")]);
    const r = await render(<BriefingCard {...p} />);
    expect(r.container.querySelector("h3")?.textContent).toBe("noon 标题");
    const tabs = [...r.container.querySelectorAll('[role="tab"]')] as HTMLButtonElement[];
    expect(tabs.map((t) => t.getAttribute("aria-label"))).toEqual(["9:00 时段", "12:00 时段", "15:00 时段，尚未生成"]);
    expect(tabs[2].disabled).toBe(true);
    expect(tabs[2].title).toBe("15:00 时段尚未生成");
    await click(tabs[0]);
    expect(r.container.querySelector("h3")?.textContent).toBe("am 标题");
    expect(r.container.querySelector(".ai-briefing-head")?.textContent).toContain("今日速览");
    expect([...r.container.querySelectorAll(".ai-tag")].map((t) => t.textContent)).toEqual([
      "第一条要点很长很",
      "第二条",
    ]);
  });

  it("marks every unread briefing read while expanded, and records the view once per slot key", async () => {
    setWindow(400, 300);
    const p = cardProps([briefing("am", true), briefing("noon", true), briefing("close", true)]);
    const r = await render(<BriefingCard {...p} />);
    expect(p.onMarkRead.mock.calls.map((c) => c[1]).sort()).toEqual(["am", "close", "noon"]);
    expect(r.analytics.once).toContainEqual([
      "briefing_view",
      `briefing_view:${today}:close`,
      { briefing_type: "close" },
    ]);
  });

  it.each([
    { w: 300, h: 220, expanded: false },
    { w: 301, h: 220, expanded: true },
    { w: 300, h: 221, expanded: true },
  ])("a $w x $h window starts expanded: $expanded", async ({ w, h, expanded }) => {
    setWindow(w, h);
    const r = await render(<BriefingCard {...cardProps([briefing("am")])} />);
    expect(r.container.querySelector(".ai-briefing-head")?.getAttribute("aria-expanded")).toBe(String(expanded));
  });

  it("shows nothing signed out or while loading", async () => {
    const r = await render(<BriefingCard {...cardProps([briefing("am")])} authenticated={false} />);
    expect(r.container.innerHTML).toBe("");
    await r.rerender(<BriefingCard {...cardProps([briefing("am")])} loading />);
    expect(r.container.innerHTML).toBe("");
  });

  it("counts unsafe sources but disables them; asks a follow-up and collapses", async () => {
    setWindow(400, 300);
    const p = cardProps([briefing("am")]);
    const r = await render(<BriefingCard {...p} />);
    const sourcesButton = [...r.container.querySelectorAll("button")].find((b) => b.textContent === "信息来源 2")!;
    await click(sourcesButton);
    const list = [...r.container.querySelectorAll(".ai-briefing-sources button")] as HTMLButtonElement[];
    expect(list.map((b) => [b.textContent, b.disabled])).toEqual([
      ["好源", false],
      ["坏源", true],
    ]);
    await click([...r.container.querySelectorAll("button")].find((b) => b.textContent === "追问 ↳")!);
    const input = r.container.querySelector<HTMLInputElement>(".ai-briefing-question")!;
    expect(input.placeholder).toBe("对这条速览有疑问?直接问");
    const type = async (v: string) =>
      act(async () => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        set.call(input, v);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    const enter = () =>
      act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await type("   ");
    await enter();
    expect(p.onFollowUp).not.toHaveBeenCalled();
    expect(r.container.querySelector(".ai-briefing-question")).not.toBeNull();
    await type(" 为什么？ ");
    await enter();
    expect(p.onFollowUp).toHaveBeenCalledWith("为什么？", { day: today, slot: "am" });
    expect(r.container.querySelector(".ai-briefing-head")?.getAttribute("aria-expanded")).toBe("false");
  });
});

const alert = (id: number, unread: boolean, type = "limit_up") => ({
  id,
  code: "600519",
  type,
  summary: `摘要${id}`,
  unread,
  read_at: null,
  created_at: "2026-12-16T01:05:00Z",
});

describe("AnomalyPanel", () => {
  const props = (alerts: ReturnType<typeof alert>[]) => ({
    authenticated: true,
    active: true,
    alerts,
    loading: false,
    loadingMore: false,
    hasMore: true,
    hasWatchlist: true,
    onLoadMore: vi.fn(),
    onMarkRead: vi.fn(),
    onRequireLogin: vi.fn(),
  });

  it("lists alerts in Beijing time once expanded and marks unread again for a new id", async () => {
    const p = props([alert(1, true), alert(2, false, "nope"), alert(3, false, "surge"), alert(4, false, "plunge")]);
    const r = await render(<AnomalyPanel {...p} />);
    expect(r.container.querySelector(".ai-anomaly-head")?.textContent).toContain("异动盯梢 · 摘要1");
    expect(p.onMarkRead).not.toHaveBeenCalled();
    await click(r.container.querySelector(".ai-anomaly-head"));
    expect([...r.container.querySelectorAll(".ai-anomaly-type")].map((e) => e.textContent)).toEqual([
      "涨停",
      "",
      "大涨",
      "大跌",
    ]);
    expect(r.container.querySelector("time")?.textContent).toBe("12/16 09:05");
    expect(p.onMarkRead).toHaveBeenLastCalledWith([1]);
    expect(r.analytics.once).toContainEqual(["anomaly_view", "anomaly_view", undefined]);
    await r.rerender(<AnomalyPanel {...p} alerts={[alert(3, true), alert(1, true), alert(2, false)]} />);
    expect(p.onMarkRead).toHaveBeenLastCalledWith([3, 1]);
    expect(p.onMarkRead).toHaveBeenCalledTimes(2);
    await r.rerender(<AnomalyPanel {...p} alerts={[alert(3, true), alert(1, true), alert(2, false)]} loadingMore />);
    const more = [...r.container.querySelectorAll("button")].at(-1) as HTMLButtonElement;
    expect([more.textContent, more.disabled]).toEqual(["正在加载…", true]);
    expect(p.onMarkRead).toHaveBeenCalledTimes(2);
  });

  it("without a watchlist shows the hint; with no alerts nothing", async () => {
    const r = await render(<AnomalyPanel {...props([alert(1, false)])} hasWatchlist={false} />);
    expect(r.container.textContent).toContain("添加自选股后开始盯梢");
    await r.rerender(<AnomalyPanel {...props([])} />);
    expect(r.container.innerHTML).toBe("");
    expect(anomalyTime("bad")).toBe("");
  });
});

describe("timeline", () => {
  const msg = (iso: string) => ({ createdAt: new Date(iso).toISOString() });
  it("places the briefing after the last earlier message and orders it against the anomaly panel", () => {
    const messages = [msg("2026-12-16T08:00:00"), msg("2026-12-16T10:00:00"), msg("2026-12-16T13:00:00")];
    const p = placeTimeline(
      messages,
      [
        { day: "2026-12-16", slot: "am" },
        { day: "2026-12-16", slot: "noon" },
      ],
      [{ created_at: new Date("2026-12-16T11:00:00").toISOString() }],
    );
    expect(p.briefing?.index).toBe(2);
    expect(p.anomaly?.index).toBe(2);
    expect(p.anomalyFirst).toBe(true);
    expect(placeTimeline(messages, [{ day: "2026-12-16", slot: "weird" }], []).briefing?.index).toBe(1);
    expect(
      placeTimeline([msg("2026-12-17T08:00:00")], [{ day: "2026-12-16", slot: "close" }], []).briefing?.index,
    ).toBe(0);
  });

  it("labels today's messages by time, older ones by date", () => {
    const now = new Date(2026, 11, 16, 15, 0).getTime();
    expect(messageTimeLabel(new Date(2026, 11, 16, 9, 5).toISOString(), now)).toBe("09:05");
    expect(messageTimeLabel(new Date(2026, 0, 3, 21, 7).toISOString(), now)).toBe("01-03 21:07");
  });
});
