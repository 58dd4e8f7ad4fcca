// The rules a backend record must keep to be shown: anomaly notices and briefings.
import { describe, expect, it } from "vitest";
import { acceptAnomalyAlert } from "./anomalies";
import { acceptBriefing } from "./briefings";

describe("anomaly notices", () => {
  const good = {
    id: 9,
    code: "sz000002",
    type: "fund_inflow",
    summary: "主力资金净流入",
    unread: true,
    read_at: null,
    created_at: "2026-03-03T02:00:00Z",
  };

  it("keeps a sound notice, defaulting what may be absent", () => {
    expect(acceptAnomalyAlert(good)).toEqual(good);
    expect(acceptAnomalyAlert({ id: 1, summary: "s" })).toEqual({
      id: 1,
      code: "",
      summary: "s",
      unread: false,
      read_at: null,
    });
    expect(acceptAnomalyAlert({ ...good, extra: { any: 1 } })).toMatchObject({ extra: { any: 1 } });
  });

  it.each([
    ["not a record", [good]],
    ["a text id", { ...good, id: "9" }],
    ["a zero id", { ...good, id: 0 }],
    ["a fractional id", { ...good, id: 1.5 }],
    ["an id past 2^53", { ...good, id: 2 ** 53 }],
    ["no summary", { ...good, summary: undefined }],
    ["an object summary", { ...good, summary: { text: "x" } }],
    ["an object type", { ...good, type: { zh: "涨停" } }],
    ["a numeric code", { ...good, code: 600519 }],
    ["a numeric created_at", { ...good, created_at: 1_700_000_000 }],
    ["an object read_at", { ...good, read_at: {} }],
    ["a text unread", { ...good, unread: "true" }],
  ])("drops a notice with %s", (_name, raw) => {
    expect(acceptAnomalyAlert(raw)).toBeUndefined();
  });
});

describe("briefings", () => {
  const good = {
    day: "2026-03-04",
    slot: "am",
    unread: true,
    title: "早盘",
    points: ["一", "二"],
    content: "内容",
    sources: [{ name: "来源", url: "https://a.example" }],
  };

  it("keeps a sound briefing; what may be absent reads as absent, unread as no", () => {
    expect(acceptBriefing(good)).toEqual(good);
    expect(acceptBriefing({ day: "2026-03-04", slot: "noon" })).toEqual({
      day: "2026-03-04",
      slot: "noon",
      unread: false,
    });
  });

  it.each([
    ["no day", { ...good, day: undefined }],
    ["a numeric slot", { ...good, slot: 1 }],
    ["an object title", { ...good, title: { t: "x" } }],
    ["a numeric content", { ...good, content: 5 }],
    ["points that are a text", { ...good, points: "一" }],
    ["a point that is an object", { ...good, points: ["一", {}] }],
    ["sources that are an object", { ...good, sources: {} }],
    ["a source without a url", { ...good, sources: [{ name: "来源" }] }],
    ["a text unread", { ...good, unread: 1 }],
  ])("drops a briefing with %s", (_name, raw) => {
    expect(acceptBriefing(raw)).toBeUndefined();
  });
});
