// The alert editor: a target price typed, given as a percentage of the current price, slid or preset; the
// direction follows from the target against the current price.
import { isFiniteNumber } from "../core/guards";
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { roundPrice, toUnits, writtenPrice } from "./rules";
import "./alerts.css";

export interface AlertFormValues {
  target_price: number;
  condition: "above" | "below";
  note: null;
}

export interface AlertFormProps {
  stockCode: string;
  stockName: string;
  currentPrice?: number | null;
  currentChangePercent?: number | null;
  prevClose?: number | null;
  initial?: { target_price: number; condition: string; note: string | null } | null;
  onSubmit(values: AlertFormValues): Promise<boolean>;
  onClose(): void;
}

export const PRESETS = [-10, -7, -5, 5, 7, 10] as const;
const SAVE_FAILED = "保存失败，请检查网络后重试";
const PERCENT = /^([+-]?(?:\d+\.?\d*|\.\d+))\s*%$/;
const signed = (n: number, digits: number) => `${n > 0 ? "+" : ""}${n.toFixed(digits)}`;

// The target a typed text gives, or null.
export function targetFromText(text: string, current: number | null): number | null {
  const t = text.trim();
  const pct = PERCENT.exec(t);
  let value: number;
  if (pct) {
    if (current === null) return null;
    value = current * (1 + Number(pct[1]) / 100);
  } else {
    if (t === "") return null;
    value = Number(t);
  }
  return Number.isFinite(value) && value > 0 ? roundPrice(value) : null;
}

export function directionOf(target: number | null, current: number | null): "above" | "below" | null {
  if (target === null || current === null) return null;
  const a = toUnits(target);
  const b = toUnits(current);
  return a > b ? "above" : a < b ? "below" : null;
}

// The slider's position: the relative change to 0.1, zero within ±0.05, limited to ±20.
export function sliderValue(target: number | null, current: number | null): number {
  if (target === null || current === null) return 0;
  const rel = ((target - current) / current) * 100;
  if (Math.abs(rel) < 0.05) return 0;
  return Math.max(-20, Math.min(20, Math.round(rel * 10) / 10));
}

export const sliderText = (v: number) => `${Math.abs(v) < 0.05 ? "0.0" : signed(v, 1)}%`;

export function AlertForm({
  stockCode,
  stockName,
  currentPrice,
  currentChangePercent,
  prevClose,
  initial,
  onSubmit,
  onClose,
}: AlertFormProps) {
  const current = isFiniteNumber(currentPrice) && currentPrice > 0 ? currentPrice : null;
  const change = isFiniteNumber(currentChangePercent)
    ? currentChangePercent
    : current !== null && isFiniteNumber(prevClose) && prevClose > 0
      ? ((current - prevClose) / prevClose) * 100
      : null;
  const [target, setTarget] = useState<number | null>(() =>
    initial && isFiniteNumber(initial.target_price) && initial.target_price > 0
      ? roundPrice(initial.target_price)
      : null,
  );
  const [text, setText] = useState(() => (target !== null ? writtenPrice(target) : ""));
  const [typing, setTyping] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const savingRef = useRef(false);
  const dialogRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const direction = directionOf(target, current);
  const rel = target !== null && current !== null ? ((target - current) / current) * 100 : null;
  const verb = direction === "above" ? "涨到" : "跌到";

  const close = () => {
    if (!savingRef.current) onClose();
  };
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        closeRef.current();
      }
    };
    const onPress = (e: PointerEvent | MouseEvent) => {
      if (dialogRef.current && e.target instanceof Node && !dialogRef.current.contains(e.target)) closeRef.current();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("mousedown", onPress, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("mousedown", onPress, true);
    };
  }, []);

  // The price field takes the focus once, when the editor opens (or, opened without a price, when the field
  // first becomes usable and nothing else in the dialog has the focus); live price changes never move it.
  const focused = useRef(false);
  useEffect(() => {
    if (focused.current || current === null) return;
    focused.current = true;
    const active = document.activeElement;
    if (active && active !== document.body && dialogRef.current?.contains(active)) return;
    inputRef.current?.focus();
  }, [current]);

  const setTo = (value: number) => {
    const t = roundPrice(value);
    setTarget(t);
    setText(writtenPrice(t));
    setTyping(false);
    setMessage(null);
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (savingRef.current) return;
    if (target === null) return setMessage("请输入大于 0 的目标价");
    if (direction === null)
      return setMessage(current === null ? "暂时无法取得现价，无法自动判断提醒方向" : "目标价需高于或低于现价");
    savingRef.current = true;
    setSaving(true);
    setMessage(null);
    try {
      const ok = await onSubmit({ target_price: target, condition: direction, note: null });
      if (ok) {
        savingRef.current = false;
        onClose();
        return;
      }
      setMessage(SAVE_FAILED);
    } catch (err) {
      const m = (err as { message?: unknown })?.message;
      setMessage(typeof m === "string" && m !== "" ? m : SAVE_FAILED);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const buttonText = saving
    ? "保存中…"
    : current === null
      ? "等待现价"
      : target === null || direction === null
        ? "请先调整目标价"
        : `保存 · ${verb} ${writtenPrice(target)}`;
  const directionLine =
    direction === null ? (current === null ? "等待现价" : "调整目标价后自动判断") : `${verb} · ${signed(rel ?? 0, 2)}%`;
  const slider = sliderValue(target, current);

  return (
    <div className="alert-form-backdrop">
      <div className="alert-form" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={dialogRef}>
        <form onSubmit={(e) => void submit(e)}>
          <div className="alert-form-head">
            <h2 id={titleId}>{initial ? "编辑提醒" : "设置提醒"}</h2>
            <div className="alert-form-stock">
              <span className="alert-form-name">{stockName}</span>
              <span className="alert-form-code">{stockCode}</span>
            </div>
            <div className="alert-form-quote">
              <span className="alert-form-price">{current === null ? "—" : writtenPrice(current)}</span>
              {change !== null && (
                <span
                  className={
                    change > 0 ? "alert-form-change up" : change < 0 ? "alert-form-change down" : "alert-form-change"
                  }
                >
                  {signed(change, 1)}%
                </span>
              )}
            </div>
          </div>
          <label className="alert-form-field">
            <span>提醒价</span>
            <input
              ref={inputRef}
              type="text"
              inputMode="decimal"
              placeholder="输入价格，或 -5% / +5%"
              value={typing ? text : target !== null ? writtenPrice(target) : text}
              disabled={saving || current === null}
              onChange={(e) => {
                setTyping(true);
                setText(e.target.value);
                setTarget(targetFromText(e.target.value, current));
                setMessage(null);
              }}
              onBlur={() => {
                setTyping(false);
                if (target !== null) setText(writtenPrice(target));
              }}
            />
          </label>
          <div className="alert-form-slider">
            <div className="alert-form-slider-head">
              <span>相对现价</span>
              <span className="alert-form-slider-value">{sliderText(slider)}</span>
            </div>
            <input
              type="range"
              min={-20}
              max={20}
              step={0.1}
              value={slider}
              aria-label="目标价相对现价变动"
              aria-valuetext={sliderText(slider)}
              disabled={saving || current === null}
              onChange={(e) => {
                if (current !== null) setTo(current * (1 + Number(e.target.value) / 100));
              }}
            />
            <div className="alert-form-scale" aria-hidden="true">
              <span>−20%</span>
              <span>现价</span>
              <span>+20%</span>
            </div>
          </div>
          {current !== null && (
            <div className="alert-form-presets" role="group" aria-label="按现价快速设置目标价">
              {PRESETS.map((n) => {
                const value = roundPrice(current * (1 + n / 100));
                const pressed = target !== null && toUnits(target) === toUnits(value);
                return (
                  <button
                    key={n}
                    type="button"
                    className={n < 0 ? "preset below" : "preset above"}
                    aria-pressed={pressed}
                    disabled={saving}
                    onClick={() => setTo(current * (1 + n / 100))}
                  >
                    {n > 0 ? `+${n}%` : `${n}%`}
                  </button>
                );
              })}
            </div>
          )}
          <div className={`alert-form-direction${direction ? ` ${direction}` : ""}`}>{directionLine}</div>
          {message && (
            <div className="alert-form-message" role="alert">
              {message}
            </div>
          )}
          <div className="alert-form-actions">
            <button type="button" className="alert-form-cancel" onClick={close} disabled={saving}>
              取消
            </button>
            <button
              type="submit"
              className={`alert-form-submit${direction ? ` ${direction}` : ""}`}
              disabled={saving || target === null || direction === null}
            >
              {buttonText}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
