// The user's A-share watchlist codes for the AI service: the first push at once, later changes after 5 s, a
// failed push again after 15 s.
import { useCallback, useEffect, useRef } from "react";
import { createTimerSet } from "../core/timers";

export const SNAPSHOT_DELAY_MS = 5_000;
export const SNAPSHOT_RETRY_MS = 15_000;

// "sh600519" for a six-digit A-share code, undefined for any other.
export function snapshotCode(code: string): string | undefined {
  if (!/^[0-9]{6}$/.test(code)) return undefined;
  if (code.startsWith("920") || code.startsWith("4") || code.startsWith("8")) return `bj${code}`;
  if (code.startsWith("5") || code.startsWith("6") || code.startsWith("9")) return `sh${code}`;
  return `sz${code}`;
}

export function snapshotCodesText(watchlist: readonly { code: string }[]): string {
  const codes: string[] = [];
  for (const w of watchlist) {
    const c = snapshotCode(w.code);
    if (c) codes.push(c);
    if (codes.length === 50) break;
  }
  return codes.join(",");
}

type Put = (codes: string[], userAddedStock: boolean) => Promise<unknown>;

export function useWatchlistSnapshot(
  watchlist: readonly { code: string }[],
  signedIn: boolean,
  ready: boolean,
  userId: string | null,
  put: Put,
) {
  const codesText = snapshotCodesText(watchlist);
  const s = useRef({
    user: null as string | null,
    firstDone: false,
    codes: null as string | null,
    added: false,
    addedCount: 0,
    run: 0,
  });
  const putRef = useRef(put);
  putRef.current = put;
  const userRef = useRef(userId);
  userRef.current = userId;
  const signedRef = useRef(signedIn);
  signedRef.current = signedIn;

  useEffect(() => {
    const st = s.current;
    const run = ++st.run;
    const reset = (user: string | null) =>
      Object.assign(st, { user, firstDone: false, codes: null, added: false, addedCount: 0 });
    if (st.user !== userId) reset(userId);
    if (!signedIn || !userId) {
      reset(userId);
      return;
    }
    if (!ready) {
      st.firstDone = false;
      st.codes = null;
      return;
    }
    const timers = createTimerSet();
    const live = () => st.run === run && st.user === userId && userRef.current === userId;
    const push = async () => {
      if (!live()) return;
      const flag = st.added;
      const count = st.addedCount;
      try {
        await putRef.current(codesText === "" ? [] : codesText.split(","), flag);
        if (flag && st.addedCount === count && st.user === userId) st.added = false;
      } catch {
        if (live()) timers.timeout(() => void push(), SNAPSHOT_RETRY_MS);
      }
    };
    if (!st.firstDone) {
      st.firstDone = true;
      st.codes = codesText;
      void push();
    } else if (st.codes !== codesText) {
      st.codes = codesText;
      timers.timeout(() => void push(), SNAPSHOT_DELAY_MS);
    }
    return () => timers.dispose();
  }, [codesText, userId, ready, signedIn]);

  return useCallback((code: string) => {
    const st = s.current;
    if (!signedRef.current || !userRef.current || snapshotCode(code) === undefined) return;
    st.added = true;
    st.addedCount += 1;
  }, []);
}
