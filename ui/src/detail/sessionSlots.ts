// No imports: the chart's own chunk uses these too. The intraday slots are the A-share session's minutes in Beijing
// time: 09:30 to 11:30 (121 slots), then 13:00 to 15:00 (121).
const BEIJING_OFFSET_MS = 8 * 3_600_000;
const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;
const MORNING_OPEN = 9 * 60 + 30;
const MORNING_CLOSE = 11 * 60 + 30;
const AFTERNOON_OPEN = 13 * 60;
const MORNING_SLOTS = MORNING_CLOSE - MORNING_OPEN + 1;

const AFTERNOON_CLOSE = 15 * 60;

const minuteOfDay = (ts: number) => Math.floor(((((ts + BEIJING_OFFSET_MS) % DAY_MS) + DAY_MS) % DAY_MS) / MINUTE_MS);
const slotMinute = (slot: number) =>
  slot < MORNING_SLOTS ? MORNING_OPEN + slot : AFTERNOON_OPEN + slot - MORNING_SLOTS;

// The slot of a bar's time: a time before the open counts as the first slot, one in the lunch break as 11:30's,
// one after the close as 15:00's.
export function sessionSlotOf(ts: number): number {
  const minute = minuteOfDay(ts);
  if (minute <= MORNING_CLOSE) return Math.max(0, minute - MORNING_OPEN);
  if (minute < AFTERNOON_OPEN) return MORNING_SLOTS - 1;
  return MORNING_SLOTS + Math.min(minute, AFTERNOON_CLOSE) - AFTERNOON_OPEN;
}

// The time of a slot on the Beijing day of `ts`.
export function sessionSlotTime(ts: number, slot: number): number {
  const day = Math.floor((ts + BEIJING_OFFSET_MS) / DAY_MS) * DAY_MS - BEIJING_OFFSET_MS;
  return day + slotMinute(slot) * MINUTE_MS;
}

// The time of the empty slot `steps` slots after the bar at `lastTs`.
export const slotTimeAfter = (lastTs: number, steps: number) => sessionSlotTime(lastTs, sessionSlotOf(lastTs) + steps);

// A slot's clock time ("13:30").
export function slotClock(slot: number): string {
  const minute = slotMinute(slot);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(minute / 60))}:${two(minute % 60)}`;
}

// The round times the time axis can name, as slots: every half hour, every hour, or the open, the lunch break and
// the close. 11:30 stands for 13:00 too, the slot after it.
const TICK_SETS: readonly (readonly number[])[] = [
  [0, 30, 60, 90, 120, 151, 181, 211, 241],
  [0, 60, 120, 181, 241],
  [0, 120, 241],
];

// The finest set of round times whose labels stay at least `minGap` px apart at `slotWidth` px a slot.
export function intradayTickSlots(slotWidth: number, minGap: number): readonly number[] {
  const fits = (set: readonly number[]) => set.every((s, i) => i === 0 || (s - set[i - 1]) * slotWidth >= minGap);
  return TICK_SETS.find(fits) ?? TICK_SETS[TICK_SETS.length - 1];
}
