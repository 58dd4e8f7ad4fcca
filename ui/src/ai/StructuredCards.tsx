// Cards of the three structured answers; charts are SVG elements, every text a text node.
import { openExternalUrl } from "./answerBody";
import type { AiStockReference } from "./marketData";
import {
  AI_DISCLAIMER_TEXT,
  LAYER_STATUS_LABELS,
  type AnomalyChart,
  type AnswerSource,
  type DeepAnalysisAnswer,
  type PriceAlertFactAnswer,
  type StockAnomalyAnswer,
} from "./structured";
import {
  barRects,
  coord,
  deepStockLabel,
  evidenceNote,
  formatChange,
  formatChartValue,
  formatPrice,
  linePoints,
  priceAlertFactLine,
  priceAlertHeader,
  priceAlertQuestion,
  priceAlertTime,
  sectorRows,
  sentimentWord,
  signClass,
} from "./structuredText";

function LineChart({ chart }: { chart: AnomalyChart }) {
  const pts = linePoints(chart.series);
  const last = chart.series.filter((e) => typeof e.value === "number" && Number.isFinite(e.value)).at(-1);
  return (
    <svg
      className={`ai-chart ai-line sentiment-${last?.sentiment ?? "missing"}`}
      viewBox="0 0 320 92"
      preserveAspectRatio="none"
    >
      <line className="ai-grid" x1="0" x2="320" y1="30" y2="30" />
      <line className="ai-grid" x1="0" x2="320" y1="62" y2="62" />
      <polyline fill="none" points={pts.map((p) => `${coord(p.x)},${coord(p.y)}`).join(" ")} />
      {pts.length >= 2 && <circle cx={coord(pts.at(-1)!.x)} cy={coord(pts.at(-1)!.y)} r="2.8" />}
    </svg>
  );
}

function BarChart({ chart }: { chart: AnomalyChart }) {
  return (
    <svg className="ai-chart ai-bar" viewBox="0 0 320 108">
      <line className="ai-axis" x1="6" x2="314" y1="52" y2="52" />
      {barRects(chart.series).map((b, i) => (
        <g key={i} className={`sentiment-${b.entry.sentiment}`}>
          <rect x={coord(b.x)} y={coord(b.y)} width={coord(b.width)} height={coord(b.height)} rx="2" ry="2">
            <title>{`${b.entry.label} ${formatChartValue(b.entry.value, chart.unit)}`}</title>
          </rect>
          <text x={coord(b.labelX)} y="96" textAnchor="middle">
            {b.entry.label}
          </text>
        </g>
      ))}
    </svg>
  );
}

function SectorBars({ chart }: { chart: AnomalyChart }) {
  return (
    <ul className="ai-sector-bars">
      {sectorRows(chart.series).map((r, i) => (
        <li key={i} className={`sentiment-${r.entry.sentiment}`}>
          <span className="ai-sector-label">{r.entry.label}</span>
          <span className="ai-sector-track">
            <span className="ai-sector-fill" style={{ width: `${r.percent}%` }} />
          </span>
          <span className="ai-sector-value">{formatChartValue(r.entry.value, chart.unit)}</span>
        </li>
      ))}
    </ul>
  );
}

function hasDrawable(chart: AnomalyChart) {
  return chart.series.some((e) => typeof e.value === "number" && Number.isFinite(e.value));
}

function SourceList(props: {
  sources: AnswerSource[];
  fallbackTitle: string;
  noDate: string;
  emptyText: string;
  labelled?: boolean;
}) {
  const { sources } = props;
  const first = sources[0]?.name.split("·")[0].trim();
  const title = `来源 · ${first || props.fallbackTitle}${sources.length > 1 ? `等 ${sources.length} 条` : ""}`;
  return (
    <details className="ai-card-sources">
      <summary>{title}</summary>
      {sources.length === 0 ? (
        <p>{props.emptyText}</p>
      ) : (
        <ol>
          {sources.map((s, i) => (
            <li key={i}>
              <button
                type="button"
                title={s.url}
                aria-label={props.labelled ? `打开来源：${s.name}` : undefined}
                onClick={() => void openExternalUrl(s.url)}
              >
                <span>{i + 1}</span> <span>{s.name}</span> <span>{s.dataDate ?? props.noDate}</span>
              </button>
            </li>
          ))}
        </ol>
      )}
    </details>
  );
}

export function StockAnomalyCard({
  analysis,
  onFollowUp,
}: {
  analysis: StockAnomalyAnswer;
  onFollowUp: (prompt: string) => void;
}) {
  const { stock } = analysis;
  const charts = (["price", "fund_flow", "sector"] as const)
    .map((d) => analysis.points.find((p) => p.dimension === d))
    .filter((p) => p?.chartData && hasDrawable(p.chartData));
  return (
    <article className="ai-card ai-anomaly-card">
      <header>
        <strong>{stock.name}</strong> <span>{`${stock.market.toUpperCase()}${stock.code}`}</span>
        {stock.isStale && <span className="ai-badge">非当日快照</span>}
        <span className="ai-quote">{formatPrice(stock.price)}</span>
        <span className={`ai-change sentiment-${signClass(stock.changePercent)}`}>
          {formatChange(stock.changePercent)}
        </span>
      </header>
      <section className="ai-conclusion">
        <div>
          <span>AI · 异动归因</span> <span>{analysis.dataDate}</span>
        </div>
        <p>{analysis.conclusion}</p>
      </section>
      <ul className="ai-points">
        {analysis.points.map((p) => (
          <li key={p.dimension} className={`sentiment-${p.sentiment}`}>
            <div>
              <strong>{p.label}</strong> <span className="ai-sentiment">{sentimentWord(p)}</span>
            </div>
            <p>{p.text}</p>
            {p.numbers.length > 0 && (
              <dl>
                {p.numbers.map((n, i) => (
                  <div key={i} className={n.value === null ? "ai-number empty" : "ai-number"}>
                    <dt>{n.label}</dt>
                    <dd>{n.display}</dd>
                  </div>
                ))}
              </dl>
            )}
          </li>
        ))}
      </ul>
      {charts.map((p) => (
        <figure key={p!.dimension} className="ai-chart-box">
          <figcaption>
            <span>{p!.chartData!.title}</span> <span>{p!.numbers[0]?.display ?? "无"}</span>
          </figcaption>
          {p!.chartData!.type === "line" ? (
            <LineChart chart={p!.chartData!} />
          ) : p!.chartData!.type === "bar" ? (
            <BarChart chart={p!.chartData!} />
          ) : (
            <SectorBars chart={p!.chartData!} />
          )}
        </figure>
      ))}
      <SourceList sources={analysis.sources} fallbackTitle="公开数据" noDate="日期无" emptyText="无" />
      {analysis.followUps.length > 0 && (
        <div className="ai-followups">
          {analysis.followUps.map((f) => (
            <button type="button" key={f.id} onClick={() => onFollowUp(f.prompt)}>
              {f.label}
            </button>
          ))}
        </div>
      )}
      <p className="ai-disclaimer">{AI_DISCLAIMER_TEXT}</p>
    </article>
  );
}

export function DeepAnalysisCard({ analysis }: { analysis: DeepAnalysisAnswer }) {
  return (
    <article className="ai-card ai-deep-card">
      <header>
        <strong>{analysis.stock.name}</strong> <span>{deepStockLabel(analysis)}</span>
        {analysis.isStale && <span className="ai-badge">缓存数据</span>}
        {analysis.degraded && <span className="ai-badge">部分降级</span>}
      </header>
      <div className="ai-deep-meta">
        <span>AI · 深度分析</span> <span>{analysis.dataDate ?? "报告日期未取到"}</span>
        <p>{`报告依据：${analysis.reportBasis}`}</p>
      </div>
      {analysis.warnings.length > 0 && (
        <details className="ai-warnings">
          <summary>{`数据提示（${analysis.warnings.length}）`}</summary>
          <ul>
            {analysis.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </details>
      )}
      {analysis.layers.map((l) => (
        <details key={l.id} className={`ai-layer status-${l.status}`}>
          <summary>
            <span>{String(l.order).padStart(2, "0")}</span> <strong>{l.title}</strong>{" "}
            <span>{LAYER_STATUS_LABELS[l.status]}</span>
          </summary>
          <p>{l.focus}</p>
          <h4>证据</h4>
          <ul>
            {l.evidence.map((e, i) => (
              <li key={i}>
                <span>{e.label}</span> <span className={e.missing ? "ai-value missing" : "ai-value"}>{e.value}</span>
                {evidenceNote(e) && <small>{evidenceNote(e)}</small>}
              </li>
            ))}
          </ul>
          <h4>该想的问题</h4>
          <ol>
            {l.questions.map((q, i) => (
              <li key={i}>{q}</li>
            ))}
          </ol>
        </details>
      ))}
      <SourceList
        sources={analysis.sources}
        fallbackTitle="公开财报数据"
        noDate="日期未取到"
        emptyText={analysis.missingValueText}
        labelled
      />
      <p className="ai-disclaimer">{AI_DISCLAIMER_TEXT}</p>
    </article>
  );
}

export function PriceAlertFactCard({
  notice,
  onFollowUp,
}: {
  notice: PriceAlertFactAnswer;
  onFollowUp: (question: string, stock: AiStockReference) => void;
}) {
  return (
    <article className="ai-card ai-price-alert-card">
      <header>
        <strong>{priceAlertHeader(notice.items.length)}</strong> <span>{priceAlertTime(notice.occurredAt)}</span>
      </header>
      <ul>
        {notice.items.map((i) => (
          <li key={`${i.ruleId}|${i.triggeredAt}`}>
            <p>{priceAlertFactLine(i)}</p>
            <button
              type="button"
              onClick={() => {
                const q = priceAlertQuestion(i);
                onFollowUp(q.question, q.stock);
              }}
            >
              看看它今天为什么动
            </button>
          </li>
        ))}
      </ul>
    </article>
  );
}
