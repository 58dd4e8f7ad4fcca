// No imports: the chart's own chunk uses these too. The intraday slots are the A-share session's minutes in Beijing
// time: 09:30 to 11:30 (121 slots), then 13:00 to 15:00 (121).
const BEIJING_OFFSET_MS = 8 * 3_600_000;
const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;
const MORNING_OPEN = 9 * 60 + 30;
const MORNING_CLOSE = 11 * 60 + 30;
const AFTERNOON_OPEN = 13 * 60;
const MORNING_SLOTS = MORNING_CLOSE - MORNING_OPEN + 1;

// The slot of a bar's time: a time before the open counts as the first slot, one in the lunch break as 11:30's.
export function sessionSlotOf(ts: number): number {
  const minute = Math.floor(((((ts + BEIJING_OFFSET_MS) % DAY_MS) + DAY_MS) % DAY_MS) / MINUTE_MS);
  if (minute <= MORNING_CLOSE) return Math.max(0, minute - MORNING_OPEN);
  if (minute < AFTERNOON_OPEN) return MORNING_SLOTS - 1;
  return MORNING_SLOTS + minute - AFTERNOON_OPEN;
}

// The time of a slot on the Beijing day of `ts`.
export function sessionSlotTime(ts: number, slot: number): number {
  const day = Math.floor((ts + BEIJING_OFFSET_MS) / DAY_MS) * DAY_MS - BEIJING_OFFSET_MS;
  const minute = slot < MORNING_SLOTS ? MORNING_OPEN + slot : AFTERNOON_OPEN + slot - MORNING_SLOTS;
  return day + minute * MINUTE_MS;
}

// The time of the empty slot `steps` slots after the bar at `lastTs`.
export const slotTimeAfter = (lastTs: number, steps: number) => sessionSlotTime(lastTs, sessionSlotOf(lastTs) + steps);
