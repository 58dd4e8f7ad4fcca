import { describe, expect, it, vi } from "vitest";
import { answerCopyText, openExternalUrl, splitAnswerSources } from "./answerBody";
import {
  DEEP_ANALYSIS_LAYERS,
  DEEP_ANALYSIS_MISSING_TEXT,
  clipText,
  parseStructuredAnswer,
  type DeepAnalysisAnswer,
  type StockAnomalyAnswer,
} from "./structured";
import {
  barRects,
  deepAnalysisText,
  formatChartValue,
  linePoints,
  priceAlertFactText,
  priceAlertQuestion,
  stockAnomalyText,
} from "./structuredText";

const point = (dimension: string, extra: Record<string, unknown> = {}) => ({
  dimension,
  label: `标签${dimension}`,
  text: `说明${dimension}`,
  sentiment: "positive",
  numbers: [],
  chartData: null,
  ...extra,
});

export function anomaly(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    kind: "stock_anomaly",
    version: 1,
    asOf: "2026-12-16 10:00",
    dataDate: "2026-12-16",
    conclusion: "资金推动上涨",
    stock: { code: "600519", market: "sh", name: "贵州茅台", price: 1500, changePercent: 2.5, isStale: false },
    points: ["price", "sector", "fund_flow", "news", "dragon_tiger"].map((d) => point(d)),
    sources: [{ name: "东方财富 · 行情", url: "https://quote.example/a#frag", dataDate: null }],
    followUps: [{ id: "fund_flow_detail", label: "看资金", prompt: "主力资金明细" }],
    ...extra,
  };
}

const item = (missing: boolean) =>
  missing
    ? {
        label: "项",
        value: DEEP_ANALYSIS_MISSING_TEXT,
        rawValue: null,
        unit: "amount",
        period: null,
        dataDate: null,
        source: null,
        missing: true,
      }
    : {
        label: "项",
        value: "12.3亿",
        rawValue: 1.23e9,
        unit: "amount",
        period: "2026Q3",
        dataDate: "2026-10-30",
        source: "年报",
        missing: false,
      };

export function deep(
  extra: Record<string, unknown> = {},
  layerPatch?: (l: Record<string, unknown>, i: number) => void,
): Record<string, unknown> {
  const layers = DEEP_ANALYSIS_LAYERS.map((l, i) => {
    const layer: Record<string, unknown> = {
      id: l.id,
      order: i + 1,
      title: l.title,
      status: "available",
      focus: "关注",
      evidence: Array.from({ length: l.evidence }, () => item(false)),
      questions: ["问一", "问二", "问三"],
    };
    layerPatch?.(layer, i);
    return layer;
  });
  return {
    kind: "deep_analysis",
    schemaVersion: 1,
    missingValueText: DEEP_ANALYSIS_MISSING_TEXT,
    degraded: false,
    isStale: false,
    stock: { code: "600519", market: "sh", name: "贵州茅台" },
    dataDate: "2026-12-15",
    reportBasis: "2026 三季报",
    layers,
    sources: [{ name: "巨潮", url: "https://cninfo.example/r", dataDate: "2026-10-30" }],
    warnings: [],
    ...extra,
  };
}

const alertItem = (extra: Record<string, unknown> = {}) => ({
  ruleId: "r1",
  code: "600519",
  name: "贵州茅台",
  market: "sh",
  condition: "above",
  targetPrice: 1500,
  actualPrice: 1512.3,
  changePercent: 1.2,
  createdAt: "2026-12-10T02:00:00Z",
  triggeredAt: "2026-12-16T02:00:00Z",
  ...extra,
});
export const priceAlert = (items: unknown[] = [alertItem()]) => ({
  kind: "price_alert_fact",
  version: 1,
  eventKey: "ab".repeat(32),
  occurredAt: "2026-12-16T02:00:00Z",
  items,
});

const s = JSON.stringify;
const withPoints = (mutate: (p: Record<string, unknown>[]) => void) => {
  const a = anomaly();
  mutate(a.points as Record<string, unknown>[]);
  return a;
};

describe("parseStructuredAnswer", () => {
  it.each([
    { name: "an anomaly answer", content: `  ${s(anomaly())}\n`, kind: "stock_anomaly" },
    { name: "a deep analysis", content: s(deep()), kind: "deep_analysis" },
    { name: "a price-alert notice", content: s(priceAlert()), kind: "price_alert_fact" },
    { name: "text before the object", content: `答：${s(anomaly())}`, kind: undefined },
    { name: "a JSON list", content: "[1]", kind: undefined },
    { name: "two points of one dimension", content: s(withPoints((p) => (p[1] = point("price")))), kind: undefined },
    { name: "a point without chartData", content: s(withPoints((p) => delete p[0].chartData)), kind: undefined },
    {
      name: "an unknown follow-up id",
      content: s(anomaly({ followUps: [{ id: "other", label: "x", prompt: "y" }] })),
      kind: undefined,
    },
    {
      name: "an http source",
      content: s(anomaly({ sources: [{ name: "x", url: "http://a.example", dataDate: null }] })),
      kind: undefined,
    },
    { name: "a blank conclusion", content: s(anomaly({ conclusion: "   " })), kind: undefined },
    {
      name: "a deep source with a user name",
      content: s(deep({ sources: [{ name: "x", url: "https://u:p@a.example", dataDate: null }] })),
      kind: undefined,
    },
    {
      name: "an available layer with a missing item",
      content: s(deep({}, (l, i) => i === 0 && ((l.evidence as unknown[])[0] = item(true)))),
      kind: undefined,
    },
    {
      name: "a partial layer with one missing item",
      content: s(
        deep({}, (l, i) => {
          if (i === 0) {
            (l.evidence as unknown[])[0] = item(true);
            l.status = "partial";
          }
        }),
      ),
      kind: "deep_analysis",
    },
    {
      name: "a missing item with another value",
      content: s(
        deep({}, (l, i) => {
          if (i === 0) {
            (l.evidence as unknown[])[0] = { ...item(true), value: "无" };
            l.status = "partial";
          }
        }),
      ),
      kind: undefined,
    },
    { name: "layers out of order", content: s(deep({}, (l, i) => i === 0 && (l.order = 2))), kind: undefined },
    {
      name: "a code without market",
      content: s(deep({ stock: { code: "600519", market: "", name: "x" } })),
      kind: undefined,
    },
    { name: "a repeated alert", content: s(priceAlert([alertItem(), alertItem()])), kind: undefined },
    {
      name: "501 alerts",
      content: s(priceAlert(Array.from({ length: 501 }, (_, i) => alertItem({ ruleId: `r${i}` })))),
      kind: undefined,
    },
    { name: "a target price of 0", content: s(priceAlert([alertItem({ targetPrice: 0 })])), kind: undefined },
    { name: "an upper-case event key", content: s({ ...priceAlert(), eventKey: "AB".repeat(32) }), kind: undefined },
  ])("$name", ({ content, kind }) => {
    expect(parseStructuredAnswer(content)?.kind).toBe(kind);
  });

  it("clips long texts by code points, folds white space and drops fragments", () => {
    const a = parseStructuredAnswer(s(anomaly({ conclusion: `  ${"😀".repeat(300)}\n\t末  ` }))) as StockAnomalyAnswer;
    expect([...a.conclusion]).toHaveLength(240);
    expect(a.sources[0].url).toBe("https://quote.example/a");
    expect(clipText(" a \n b ", 10)).toBe("a b");
    expect(clipText(" \n ", 10)).toBeUndefined();
  });

  it("does not parse content over 250,000 characters", () => {
    const big = s(anomaly({ asOf: "x".repeat(250_000) }));
    expect(parseStructuredAnswer(big)).toBeUndefined();
  });
});

describe("charts and values", () => {
  const e = (value: number | null) => ({ label: "l", value, sentiment: "neutral" as const });

  it("lays out line charts", () => {
    expect(linePoints([e(1)])).toEqual([{ x: 8, y: 10 }]);
    expect(linePoints([e(10), e(null), e(20), e(15)])).toEqual([
      { x: 8, y: 82 },
      { x: 160, y: 10 },
      { x: 312, y: 46 },
    ]);
    expect(linePoints([e(5), e(5)]).map((p) => p.y)).toEqual([10, 10]);
  });

  it("lays out bars around the axis", () => {
    const [zero, up, down] = barRects([e(0), e(10), e(-5)]);
    expect(zero).toMatchObject({ height: 2, y: 50 });
    expect(up).toMatchObject({ height: 38, y: 14 });
    expect(down).toMatchObject({ height: 19, y: 52 });
    expect(up.width).toBeCloseTo(Math.min(28, 0.56 * (320 / 3)));
    expect(barRects([e(0.2)])[0].height).toBeCloseTo(7.6);
  });

  it.each([
    [1.234, "PERCENT", "+1.23%"],
    [-1.2, "PERCENT", "-1.20%"],
    [0, "PERCENT", "0.00%"],
    [123_456_789, "CNY_AMOUNT", "+1.23亿"],
    [-56_789, "CNY_AMOUNT", "-6万"],
    [9_999.4, "CNY_AMOUNT", "+9999"],
    [12.5, "CNY", "12.50"],
  ] as const)("%s %s is %s", (v, unit, want) => {
    expect(formatChartValue(v, unit)).toBe(want);
  });
});

describe("text forms", () => {
  it("of an anomaly answer", () => {
    const a = parseStructuredAnswer(
      s(
        anomaly({
          points: ["price", "sector", "fund_flow", "news", "dragon_tiger"].map((d, i) =>
            point(
              d,
              i === 0
                ? {
                    numbers: [
                      { label: "收盘", value: 1500, display: "1500.00", unit: "CNY", sentiment: "positive" },
                      { label: "涨幅", value: null, display: "无", unit: "PERCENT", sentiment: "missing" },
                    ],
                  }
                : {},
            ),
          ),
        }),
      ),
    )!;
    expect(stockAnomalyText(a as StockAnomalyAnswer).split("\n")).toEqual([
      "贵州茅台（SH600519）",
      "最新价 1500.00，涨跌幅 +2.50%",
      "",
      "结论：资金推动上涨",
      "- 标签price：说明price（收盘 1500.00；涨幅 无）",
      "- 标签sector：说明sector",
      "- 标签fund_flow：说明fund_flow",
      "- 标签news：说明news",
      "- 标签dragon_tiger：说明dragon_tiger",
      "",
      "来源",
      "- 东方财富 · 行情: https://quote.example/a",
      "",
      "内容由 AI 生成,仅为公开市场信息的整理与展示,不构成任何投资建议。市场有风险,投资需谨慎。",
    ]);
  });

  it("of a deep analysis", () => {
    const d = parseStructuredAnswer(
      s(
        deep({ warnings: ["缺中报"] }, (l, i) => {
          if (i === 0) {
            (l.evidence as unknown[])[1] = item(true);
            l.status = "partial";
          }
        }),
      ),
    )! as DeepAnalysisAnswer;
    const lines = deepAnalysisText(d).split("\n");
    expect(lines.slice(0, 11)).toEqual([
      "贵州茅台（SH600519）",
      "报告依据：2026 三季报",
      "",
      "01. 能力圈｜部分缺失",
      "关注",
      "证据",
      "- 项：12.3亿（报告期 2026Q3 · 数据日 2026-10-30 · 年报）",
      `- 项：${DEEP_ANALYSIS_MISSING_TEXT}`,
      "- 项：12.3亿（报告期 2026Q3 · 数据日 2026-10-30 · 年报）",
      "该想的问题",
      "- 问一",
    ]);
    expect(lines.slice(-8)).toEqual(
      [
        "- 问三",
        "",
        "数据提示",
        "缺中报",
        "",
        "来源",
        "- 巨潮（2026-10-30）: https://cninfo.example/r",
        "",
        "内容由 AI 生成,仅为公开市场信息的整理与展示,不构成任何投资建议。市场有风险,投资需谨慎。",
      ].slice(-8),
    );
  });

  it("of a price-alert notice, and its follow-up question", () => {
    const one = parseStructuredAnswer(s(priceAlert()))!;
    const month = new Date("2026-12-10T02:00:00Z");
    const md = `${month.getMonth() + 1}/${month.getDate()}`;
    expect(priceAlertFactText(one as never)).toBe(`📈 贵州茅台 已涨到 1512.30，触发你 ${md} 设的提醒（涨到 1500.00）`);
    const two = parseStructuredAnswer(
      s(priceAlert([alertItem(), alertItem({ ruleId: "r2", condition: "below", changePercent: 0 })])),
    )!;
    expect(priceAlertFactText(two as never).split("\n")[0]).toBe("2 条价格提醒已触发");
    expect(priceAlertQuestion((two as never as { items: never[] }).items[1])).toEqual({
      question: "贵州茅台(600519)今天为什么出现异动？",
      stock: { code: "600519", name: "贵州茅台", market: "sh", instrumentType: "stock" },
    });
  });
});

describe("plain answers", () => {
  it.each([
    {
      name: "marker in any case",
      content: "正文\n<Sources>\n- [a](https://a.example/x#f)\nhttps://b.example/y\n",
      body: "正文",
      urls: ["https://a.example/x", "https://b.example/y"],
    },
    {
      name: "a heading with a note",
      content: "正文\n### 信息来源（公开）：\n* 见 https://c.example/z",
      body: "正文",
      urls: ["https://c.example/z"],
    },
    {
      name: "an http line dropped",
      content: "正文\n来源:\n- http://d.example\n- 随便\n- https://e.example",
      body: "正文",
      urls: ["https://e.example/"],
    },
    {
      name: "a repeated url once",
      content: "正文\n来源\n- https://f.example/a\n- [again](https://f.example/a)",
      body: "正文",
      urls: ["https://f.example/a"],
    },
    { name: "no sources", content: "  只有正文 来源在文中  ", body: "只有正文 来源在文中", urls: [] },
  ])("$name", ({ content, body, urls }) => {
    const got = splitAnswerSources(content);
    expect(got.body).toBe(body);
    expect(got.sources.map((x) => x.url)).toEqual(urls);
  });

  it("copies the body and its sources", () => {
    expect(answerCopyText({ content: "答案\n来源\n- https://a.example/p\n- https://a.example/p" })).toBe(
      "答案\n\n来源\n- a.example: https://a.example/p",
    );
    expect(answerCopyText({ content: " 无来源 " })).toBe("无来源");
  });

  it("opens only http and https addresses", async () => {
    const deps = { inHost: () => true, open: vi.fn(async () => undefined), windowOpen: vi.fn() };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    for (const bad of [
      "javascript:alert(1)",
      "file:///etc/passwd",
      "data:text/html,x",
      "mailto:a@b.c",
      "/relative",
      "",
      "  ",
    ])
      await openExternalUrl(bad, deps);
    expect(deps.open).not.toHaveBeenCalled();
    expect(deps.windowOpen).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledTimes(7);
    await openExternalUrl("http://a.example/x", deps);
    await openExternalUrl("https://b.example", deps);
    expect(deps.open.mock.calls).toEqual([["http://a.example/x"], ["https://b.example/"]]);
    deps.open.mockRejectedValueOnce(new Error("refused"));
    await openExternalUrl("https://c.example/", deps);
    await openExternalUrl("https://d.example/", { ...deps, inHost: () => false });
    expect(deps.windowOpen.mock.calls).toEqual([
      ["https://c.example/", "_blank", "noopener,noreferrer"],
      ["https://d.example/", "_blank", "noopener,noreferrer"],
    ]);
    warn.mockRestore();
  });
});
