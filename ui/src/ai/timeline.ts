// Where the briefing card and the anomaly panel sit among the chat messages, and the messages' time labels.
export const BRIEFING_SLOT_TIMES: Readonly<Record<string, string>> = { am: "09:00", noon: "12:05", close: "15:10" };

const pad = (n: number) => String(n).padStart(2, "0");

export function briefingTime(b: { day: string; slot: string }): number {
  const time = Object.hasOwn(BRIEFING_SLOT_TIMES, b.slot) ? BRIEFING_SLOT_TIMES[b.slot] : "09:00";
  return new Date(`${b.day}T${time}:00`).getTime();
}

// The number of messages placed before an item of the given time.
export function insertionIndex(messages: readonly { createdAt: string }[], at: number): number {
  let index = 0;
  messages.forEach((m, i) => {
    if (new Date(m.createdAt).getTime() <= at) index = i + 1;
  });
  return index;
}

export interface TimelinePlacement {
  briefing?: { index: number; time: number };
  anomaly?: { index: number; time: number };
  anomalyFirst: boolean;
}

export function placeTimeline(
  messages: readonly { createdAt: string }[],
  briefings: readonly { day: string; slot: string }[],
  alerts: readonly object[],
): TimelinePlacement {
  const out: TimelinePlacement = { anomalyFirst: false };
  if (briefings.length > 0) {
    let best = briefingTime(briefings[0]);
    for (const b of briefings.slice(1)) best = Math.max(best, briefingTime(b));
    out.briefing = { index: Number.isFinite(best) ? insertionIndex(messages, best) : 0, time: best };
  }
  if (alerts.length > 0) {
    const times = alerts
      .map((a) => {
        const c = (a as { created_at?: unknown }).created_at;
        return new Date(typeof c === "string" ? c : NaN).getTime();
      })
      .filter(Number.isFinite);
    const newest = times.length > 0 ? Math.max(...times) : NaN;
    out.anomaly = { index: Number.isFinite(newest) ? insertionIndex(messages, newest) : 0, time: newest };
  }
  if (out.briefing && out.anomaly && out.briefing.index === out.anomaly.index)
    out.anomalyFirst = out.anomaly.time < out.briefing.time;
  return out;
}

export function messageTimeLabel(iso: string, now = Date.now()): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  const t = new Date(now);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const today = d.getFullYear() === t.getFullYear() && d.getMonth() === t.getMonth() && d.getDate() === t.getDate();
  return today ? hm : `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${hm}`;
}
