// The ETF fundamentals of the detail view's asset: asked for once the view opens on an ETF, again with force on a
// retry; the newest request wins, and a result of another asset is not shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../core/latest";
import { useTimers } from "../core/timers";
import type { AssetKey } from "../market/identity";
import { ETF_LOAD_FAILED, type EtfFundamentals } from "./etf";
import type { EtfPanelState } from "./EtfPanel";
import { errorText } from "./model";

export type GetEtfFundamentals = (asset: unknown, options: { force?: boolean }) => Promise<EtfFundamentals>;

export interface EtfView {
  value: EtfFundamentals | null;
  state: EtfPanelState;
  error: string;
  retry(): void;
}

export function useEtfFundamentals(asset: AssetKey, isEtf: boolean, getEtf: GetEtfFundamentals): EtfView {
  const [etf, setEtf] = useState<{ state: EtfPanelState; error: string; value: EtfFundamentals | null }>({
    state: "idle",
    error: "",
    value: null,
  });
  const latest = useLatest();
  const timers = useTimers();
  const getRef = useRef(getEtf);
  getRef.current = getEtf;

  const load = useCallback(
    (force: boolean) => {
      const isLatest = latest.begin();
      setEtf({ state: "loading", error: "", value: null });
      getRef.current(asset, { force }).then(
        (value) => isLatest() && setEtf({ state: "ready", error: "", value }),
        (error: unknown) =>
          isLatest() && setEtf({ state: "error", error: errorText(error, ETF_LOAD_FAILED), value: null }),
      );
    },
    [asset, latest],
  );

  useEffect(() => {
    if (!isEtf) return;
    const cancel = timers.timeout(() => load(false), 0);
    return () => {
      cancel();
      latest.cancel();
    };
  }, [isEtf, load, latest, timers]);

  const value =
    etf.value && `${etf.value.asset.market}:${etf.value.asset.symbol}` === `${asset.market}:${asset.symbol}`
      ? etf.value
      : null;
  return {
    value,
    state: value ? "ready" : etf.state === "error" ? "error" : "loading",
    error: etf.error,
    retry: () => load(true),
  };
}
