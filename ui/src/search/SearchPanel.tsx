// The search overlay: finds securities by code, name or pinyin initials as the user types, shows each result with
// its quote and a small price line, and adds or removes it from the watchlist.
import { useEffect, useRef, useState } from "react";
import { useAnalytics } from "../core/analytics";
import { useLatest } from "../core/latest";
import { useService } from "../core/servicesContext";
import { useTimers } from "../core/timers";
import type { GatewayQuote, SearchResult } from "../market/gateway";
import { assetIdOf } from "../market/identity";
import { loadSparklinePoints } from "../market/kline";
import { Sparkline } from "../market/Sparkline";
import "./search.css";

export const SEARCH_DEBOUNCE_MS = 150;
export const SEARCH_LIMIT = 10;
export const SPARKLINE_WORKERS = 4;
export const SEARCH_FAILED_TEXT = "搜索失败，请检查网络";
const QUERY_LEN_CAP = 200;
const RANK_CAP = 99;

export interface SearchPanelProps {
  onClose(): void;
  onAdd(result: SearchResult): void;
  onRemove(assetId: string): void;
  hasStock(result: SearchResult): boolean;
}

const trim = (s: string) => s.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "");

// One entry per asset id: the position of its first appearance, the record of its last.
export function dedupeResults(results: readonly SearchResult[]): SearchResult[] {
  const out: SearchResult[] = [];
  const at = new Map<string, number>();
  for (const r of results) {
    const id = assetIdOf(r);
    const i = at.get(id);
    if (i === undefined) {
      at.set(id, out.length);
      out.push(r);
    } else out[i] = r;
  }
  return out;
}

const SearchIcon = () => (
  <svg
    width="14"
    height="14"
    viewBox="0 0 14 14"
    fill="none"
    stroke="currentColor"
    strokeWidth="1.4"
    strokeLinecap="round"
    aria-hidden="true"
  >
    <circle cx="6.2" cy="6.2" r="4.2" />
    <path d="M9.4 9.4L12.5 12.5" />
  </svg>
);

export function SearchPanel({ onClose, onAdd, onRemove, hasStock }: SearchPanelProps) {
  const [query, setQuery] = useState("");
  const [composing, setComposing] = useState(false);
  const [results, setResults] = useState<SearchResult[]>([]);
  const [quotes, setQuotes] = useState<Record<string, GatewayQuote>>({});
  const [sparks, setSparks] = useState<Record<string, number[]>>({});
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const gateway = useService("gateway");
  const { trackEvent } = useAnalytics();
  const latest = useLatest();
  const timers = useTimers();
  const inputRef = useRef<HTMLInputElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    inputRef.current?.focus();
    gateway.searchStocks("__warm__", { limit: 1 }).catch(() => undefined);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      latest.cancel();
    };
  }, [gateway, latest]);

  // Quotes and lines already known stay with the results a refined search still shows; the rest go.
  const keepOnly = (ids: ReadonlySet<string>) => {
    const pick = <V,>(map: Record<string, V>) => Object.fromEntries(Object.entries(map).filter(([id]) => ids.has(id)));
    setQuotes(pick);
    setSparks(pick);
  };

  useEffect(() => {
    const text = trim(query);
    if (text === "") keepOnly(new Set());
    if (composing) {
      setLoading(text !== "");
      setError(null);
      if (text === "") setResults([]);
      return;
    }
    if (text === "") {
      setResults([]);
      setLoading(false);
      setError(null);
      return;
    }
    setLoading(true);
    setError(null);
    const current = latest.begin();
    return timers.timeout(() => {
      gateway
        .searchStocks(text, { limit: SEARCH_LIMIT })
        .then((found) => {
          if (!current()) return;
          const list = dedupeResults(found);
          keepOnly(new Set(list.map(assetIdOf)));
          setResults(list);
          trackEvent("search_query", { query_len: Math.min(text.length, QUERY_LEN_CAP), has_result: list.length > 0 });
          if (list.length === 0) return;
          // What the gateway already holds shows at once; the paced request brings the rest and newer values.
          const held = gateway.heldQuotes(list);
          if (held.length > 0)
            setQuotes((known) => ({ ...known, ...Object.fromEntries(held.map((q) => [assetIdOf(q), q])) }));
          gateway
            .fetchQuotes(list, { pacing: "standard" })
            .then((qs) => {
              if (!current()) return;
              const map: Record<string, GatewayQuote> = {};
              for (const q of qs) map[assetIdOf(q)] = q;
              setQuotes((known) => ({ ...known, ...map }));
            })
            .catch(() => undefined);
          let next = 0;
          const worker = async () => {
            while (next < list.length && current()) {
              const r = list[next++];
              const points = await loadSparklinePoints(r, current).catch(() => null);
              if (points && current()) setSparks((s) => ({ ...s, [assetIdOf(r)]: points }));
            }
          };
          for (let w = 0; w < Math.min(SPARKLINE_WORKERS, list.length); w++) void worker();
        })
        .catch((err: unknown) => {
          if (!current()) return;
          console.warn("[SearchPanel] 搜索失败", err);
          trackEvent("search_query", { query_len: Math.min(text.length, QUERY_LEN_CAP), has_result: false });
          setError(SEARCH_FAILED_TEXT);
          setResults([]);
        })
        .finally(() => {
          if (current()) setLoading(false);
        });
    }, SEARCH_DEBOUNCE_MS);
  }, [query, composing, timers, latest, gateway, trackEvent]);

  const text = trim(query);
  let body;
  if (text === "") body = <div className="search-hint">输入代码、名称或拼音首字母搜索</div>;
  else if (loading) body = <div className="search-hint">搜索中...</div>;
  else if (error) body = <div className="search-hint search-error">{error}</div>;
  else if (results.length === 0) body = <div className="search-hint">未找到匹配的股票</div>;
  else
    body = (
      <ul className="search-results">
        {results.map((r, i) => {
          const id = assetIdOf(r);
          const q = quotes[id];
          const cp = q?.changePercent ?? null;
          const points = sparks[id];
          const up = cp !== null ? cp >= 0 : points ? points[points.length - 1] >= points[0] : true;
          const tone = cp === null || cp === 0 ? "" : cp > 0 ? " up" : " down";
          const listed = hasStock(r);
          return (
            <li key={id} className="search-result" data-asset-id={id}>
              <div className="search-result-id">
                <span className="search-result-name">{r.name}</span>
                <span className="search-result-code">{`${r.market.toUpperCase()} ${r.code}`}</span>
              </div>
              <div className="search-result-sparkline">{points && <Sparkline points={points} up={up} />}</div>
              <div className="search-result-quote">
                <span className={`search-result-price${tone}`}>{q && q.price !== null ? q.price.toFixed(2) : "—"}</span>
                <span className={`search-result-change${tone}`}>
                  {cp !== null ? `${cp >= 0 ? "+" : ""}${cp.toFixed(2)}%` : "—"}
                </span>
              </div>
              <button
                type="button"
                className={listed ? "search-result-add added" : "search-result-add"}
                title={listed ? "移除自选" : "加入自选"}
                onClick={() => {
                  trackEvent("search_result_click", { rank: Math.min(i, RANK_CAP), market: r.market, code: r.code });
                  if (listed) onRemove(id);
                  else onAdd(r);
                }}
              >
                {listed ? "−" : "+"}
              </button>
            </li>
          );
        })}
      </ul>
    );

  return (
    <div className="search-panel" role="dialog" aria-label="搜索">
      <div className="search-input-row" data-tidewell-drag-region="">
        <span className="search-input-icon">
          <SearchIcon />
        </span>
        <input
          ref={inputRef}
          className="search-input"
          type="text"
          value={query}
          placeholder="代码 / 名称 / 拼音首字母"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          onChange={(e) => {
            latest.cancel();
            setQuery(e.target.value);
          }}
          onCompositionStart={() => {
            latest.cancel();
            setComposing(true);
          }}
          onCompositionEnd={(e) => {
            latest.cancel();
            setComposing(false);
            setQuery(e.currentTarget.value);
          }}
        />
        <button type="button" className="search-cancel" onClick={() => onClose()}>
          取消
        </button>
      </div>
      <div className="search-body">{body}</div>
    </div>
  );
}
