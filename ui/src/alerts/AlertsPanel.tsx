// The alert view: the user's rules matched to the watchlist, their actions, the editor for an edit, and the
// picker that adds a rule for a watchlist security.
import { useEffect, useRef, useState } from "react";
import { useService } from "../core/servicesContext";
import type { WatchlistItem } from "../watchlist/store";
import { AlertForm } from "./AlertForm";
import { STATUS_TEXT, conditionText, isDirection, listPrice } from "./rules";
import { useAlertRulesOf } from "./useAlertRules";
import type { AlertRule } from "./types";
import "./alerts.css";

export interface AlertsPanelProps {
  // The signed-in user; the rules shown are theirs.
  userId: string | null;
  watchlist: readonly WatchlistItem[];
}

const ORPHAN = "已移出自选";
const PENDING = "处理中…";
const pad = (n: number) => String(n).padStart(2, "0");

function triggeredText(at: string | null): string | null {
  if (!at) return null;
  const d = new Date(at);
  if (!Number.isFinite(d.getTime())) return null;
  return `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())} 触发`;
}

type Editing =
  { kind: "edit"; rule: AlertRule; stock: WatchlistItem | undefined } | { kind: "create"; stock: WatchlistItem };

export function AlertsPanel({ userId, watchlist }: AlertsPanelProps) {
  const alerts = useAlertRulesOf(useService("alertRules"), userId);
  const { rules, loading, loaded, error, pending } = alerts;
  const [editing, setEditing] = useState<Editing | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const editButtons = useRef(new Map<string, HTMLButtonElement>());
  const addButton = useRef<HTMLButtonElement>(null);
  const pickerRef = useRef<HTMLDivElement>(null);
  const byCode = new Map<string, WatchlistItem>();
  for (const s of watchlist) if (!byCode.has(s.code)) byCode.set(s.code, s);

  // While shown the view loads the list again and marks its triggered rules seen.
  const { refresh, markTriggeredRead } = alerts;
  useEffect(() => void refresh(), [refresh]);
  useEffect(() => markTriggeredRead(), [rules, markTriggeredRead]);

  useEffect(() => {
    if (!pickerOpen || editing) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setPickerOpen(false);
      addButton.current?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [pickerOpen, editing]);

  const closeForm = () => {
    const was = editing;
    setEditing(null);
    if (was?.kind === "edit") {
      const id = was.rule.id;
      requestAnimationFrame(() => editButtons.current.get(id)?.focus());
    } else if (was?.kind === "create") setPickerOpen(false);
  };

  const title = `价格预警${userId && loaded ? ` · ${rules.length}` : ""}`;
  let body;
  if (!userId) body = <div className="alerts-empty">请先登录后使用价格提醒</div>;
  else if (loading && rules.length === 0) body = <div className="alerts-empty">加载中…</div>;
  else if (rules.length === 0 && error) body = <div className="alerts-empty">暂时无法加载提醒，请检查网络后重试。</div>;
  else if (rules.length === 0)
    body = (
      <div className="alerts-empty">
        <div className="alerts-empty-title">还没有价格提醒</div>
        <div className="alerts-empty-hint">从下方自选列表添加，方向会按目标价自动判断。</div>
      </div>
    );
  else
    body = (
      <ul className="alerts-list">
        {rules.map((rule) => {
          const stock = byCode.get(rule.code);
          const name = stock ? stock.name.trim() : ORPHAN;
          const label = stock ? name : `${rule.code}（${ORPHAN}）`;
          const price = stock && stock.price > 0 ? stock.price : null;
          const when = rule.status === "triggered" ? triggeredText(rule.triggered_at) : null;
          // A change under way: the row says so and takes no other until the list is read again.
          const busy = pending.includes(rule.id);
          return (
            <li
              key={rule.id}
              className={`alert-row status-${rule.status}${stock ? "" : " orphan"}${busy ? " pending" : ""}`}
              data-rule-id={rule.id}
              aria-busy={busy || undefined}
            >
              <div className="alert-row-main">
                <span className="alert-row-name">{name}</span>
                <span className="alert-row-code">{rule.code}</span>
                <span className={`alert-row-status ${busy ? "pending" : rule.status}`}>
                  {busy ? PENDING : (STATUS_TEXT[rule.status] ?? rule.status)}
                </span>
              </div>
              <div className="alert-row-detail">
                <span className={`alert-row-target ${rule.condition}`}>
                  {conditionText(rule.condition)} {listPrice(rule.target_price)}
                </span>
                {price !== null && <span className="alert-row-now">现 {listPrice(price)}</span>}
                {when && <span className="alert-row-when">{when}</span>}
              </div>
              {rule.note && <div className="alert-row-note">{rule.note}</div>}
              <div className="alert-row-actions" role="group" aria-label={`${label}提醒操作`}>
                {rule.status === "enabled" && (
                  <button
                    type="button"
                    aria-label={`停用${label}提醒`}
                    disabled={busy}
                    onClick={() => void alerts.update(rule.id, { status: "disabled" })}
                  >
                    停用
                  </button>
                )}
                {rule.status === "disabled" && (
                  <button
                    type="button"
                    aria-label={`启用${label}提醒`}
                    disabled={busy}
                    onClick={() => void alerts.update(rule.id, { status: "enabled" })}
                  >
                    启用
                  </button>
                )}
                {rule.status === "triggered" && (
                  <button
                    type="button"
                    aria-label={`重新启用${label}提醒`}
                    disabled={busy}
                    onClick={() => void alerts.reEnable(rule.id)}
                  >
                    重启
                  </button>
                )}
                {isDirection(rule.condition) && price !== null && (
                  <button
                    type="button"
                    aria-label={`编辑${label}提醒`}
                    disabled={busy}
                    ref={(el) => {
                      if (el) editButtons.current.set(rule.id, el);
                      else editButtons.current.delete(rule.id);
                    }}
                    onClick={() => setEditing({ kind: "edit", rule, stock })}
                  >
                    编辑
                  </button>
                )}
                <button
                  type="button"
                  className="danger"
                  aria-label={`删除${label}提醒`}
                  disabled={busy}
                  onClick={() => void alerts.remove(rule.id)}
                >
                  删除
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    );

  return (
    <div className="alerts-panel">
      <header className="alerts-head">
        <h2 className="alerts-title">{title}</h2>
        {userId && (
          <button
            type="button"
            ref={addButton}
            className="alerts-add"
            disabled={watchlist.length === 0}
            onClick={() => setPickerOpen((o) => !o)}
            aria-expanded={pickerOpen}
          >
            {watchlist.length === 0 ? "暂无自选可添加" : `从自选添加 ${watchlist.length}`}
          </button>
        )}
      </header>
      {userId && !loading && error && (
        <div className="alerts-error" role="alert">
          <span>{rules.length === 0 ? `加载失败：${error}` : `操作失败：${error}`}</span>
          <button type="button" onClick={() => void alerts.refresh()}>
            重试
          </button>
        </div>
      )}
      {pickerOpen && userId && (
        <div className="alerts-picker" ref={pickerRef}>
          <div className="alerts-picker-head">
            <span>选择自选股</span>
            <span>{watchlist.length} 只</span>
          </div>
          <ul>
            {watchlist.map((s) => {
              const ready = s.price > 0;
              return (
                <li key={s.assetId}>
                  <button
                    type="button"
                    disabled={!ready}
                    aria-label={ready ? `为${s.name}设置提醒` : `${s.name}行情加载中`}
                    onClick={() => setEditing({ kind: "create", stock: s })}
                  >
                    <span className="picker-name">{s.name}</span>
                    <span className="picker-code">{s.code}</span>
                    <span className="picker-price">{ready ? listPrice(s.price) : "行情加载中"}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      )}
      <div className="alerts-body">{body}</div>
      {editing?.kind === "edit" && (
        <AlertForm
          stockCode={editing.rule.code}
          stockName={editing.stock ? editing.stock.name.trim() : ORPHAN}
          currentPrice={editing.stock && editing.stock.price > 0 ? editing.stock.price : null}
          currentChangePercent={editing.stock?.changePercent}
          prevClose={editing.stock?.prevClose}
          initial={{
            target_price: editing.rule.target_price,
            condition: editing.rule.condition,
            note: editing.rule.note,
          }}
          onSubmit={async (v) =>
            (await alerts.update(editing.rule.id, {
              target_price: v.target_price,
              condition: v.condition,
              note: v.note,
            })) !== undefined
          }
          onClose={closeForm}
        />
      )}
      {editing?.kind === "create" && (
        <AlertForm
          stockCode={editing.stock.code}
          stockName={editing.stock.name}
          currentPrice={editing.stock.price}
          currentChangePercent={editing.stock.changePercent}
          prevClose={editing.stock.prevClose}
          onSubmit={async (v) =>
            (await alerts.create({
              code: editing.stock.code,
              target_price: v.target_price,
              condition: v.condition,
              note: v.note,
            })) !== undefined
          }
          onClose={closeForm}
        />
      )}
    </div>
  );
}
