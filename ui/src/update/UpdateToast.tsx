// The update toast: the silent automatic check, checks asked for on the bus, the card offering, downloading and
// restarting into a new version, and the toast line that answers a check made by hand.
import { useCallback, useEffect, useRef, useState } from "react";
import { useEventBus } from "../core/EventBusProvider";
import { useLatest } from "../core/latest";
import { useDebounced, useTimers } from "../core/timers";
import {
  checkForUpdate,
  downloadAndInstall,
  failureMessage,
  notesText,
  relaunch,
  type UpdateErrorCode,
} from "./updateCheck";
import "./update.css";

export const AUTO_CHECK_DELAY_MS = 15_000;
export const RESULT_MS = 4000;
export const EXIT_MS = 120;

export type UpdatePhase =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "up-to-date" }
  | { kind: "available"; version: string; notes: string | null }
  | { kind: "downloading"; version: string; progress: number }
  | { kind: "installed"; version: string }
  | { kind: "error"; code: UpdateErrorCode; message: string };

interface ToastState {
  phase: UpdatePhase;
  manual: boolean;
  exiting: boolean;
}

const IDLE: ToastState = { phase: { kind: "idle" }, manual: false, exiting: false };

// The automatic check runs once per page, however often the toast is mounted.
let automaticCheckDone = false;

// For tests: behave as on a freshly loaded page.
export function resetAutomaticCheck(): void {
  automaticCheckDone = false;
}

export function UpdateToast({ autoUpdate }: { autoUpdate: boolean }) {
  const bus = useEventBus();
  const [state, setState] = useState<ToastState>(IDLE);
  const stateRef = useRef(state);
  const autoUpdateRef = useRef(autoUpdate);
  const latest = useLatest();
  const alive = useRef(true);
  const timers = useTimers();

  useEffect(() => {
    autoUpdateRef.current = autoUpdate;
  }, [autoUpdate]);

  const apply = useCallback((patch: Partial<ToastState>) => {
    if (!alive.current) return;
    stateRef.current = { ...stateRef.current, ...patch };
    setState(stateRef.current);
  }, []);
  const exitLater = useDebounced(() => apply(IDLE), EXIT_MS);

  const check = useCallback(
    async (manual: boolean) => {
      // A running install keeps its card; a newer check supersedes an older one.
      if (stateRef.current.phase.kind === "downloading") return;
      exitLater.cancel();
      const isLatest = latest.begin();
      apply({ phase: { kind: "checking" }, manual, exiting: false });
      const result = await checkForUpdate();
      if (!isLatest()) return;
      if (result.phase === "available") {
        apply({ phase: { kind: "available", version: result.version, notes: result.notes } });
        bus.publish("updater.update-available", { version: result.version });
      } else if (result.phase === "error") {
        apply({ phase: { kind: "error", code: result.code, message: result.message } });
      } else {
        apply({ phase: { kind: "up-to-date" } });
      }
    },
    [apply, bus, exitLater, latest],
  );

  const install = useCallback(async () => {
    const current = stateRef.current.phase;
    if (current.kind !== "available") return;
    const { version } = current;
    apply({ phase: { kind: "downloading", version, progress: 0 }, exiting: false });
    try {
      const installed = await downloadAndInstall((progress) => {
        if (stateRef.current.phase.kind === "downloading") apply({ phase: { kind: "downloading", version, progress } });
      });
      apply({ phase: installed !== null ? { kind: "installed", version: installed } : { kind: "up-to-date" } });
    } catch (error) {
      apply({ phase: { kind: "error", code: "NETWORK", message: failureMessage(error) || "下载失败" } });
    }
  }, [apply]);

  const dismiss = useCallback(() => {
    if (stateRef.current.exiting) return;
    apply({ exiting: true });
    exitLater();
  }, [apply, exitLater]);

  const restart = useCallback(() => {
    relaunch().catch((error: unknown) => console.warn("[updater] 重启失败:", error));
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (automaticCheckDone) return;
    return timers.timeout(() => {
      automaticCheckDone = true;
      void check(false);
    }, AUTO_CHECK_DELAY_MS);
  }, [check, timers]);

  useEffect(() => bus.subscribe("updater.check-requested", () => void check(true)), [bus, check]);

  const { phase, manual, exiting } = state;

  // With autoUpdate on, an update found is installed without asking.
  useEffect(() => {
    if (phase.kind !== "available" || !autoUpdateRef.current) return;
    const frame = requestAnimationFrame(() => void install());
    return () => cancelAnimationFrame(frame);
  }, [phase, install]);

  // A result of a check made by hand stays a few seconds.
  const shownResult = manual && (phase.kind === "up-to-date" || phase.kind === "error");
  useEffect(() => {
    if (!shownResult) return;
    return timers.timeout(dismiss, RESULT_MS);
  }, [shownResult, phase, dismiss, timers]);

  if (phase.kind === "idle") return null;
  const leaving = exiting ? " exiting" : "";
  if (phase.kind === "checking" || phase.kind === "up-to-date" || phase.kind === "error") {
    if (!manual) return null;
    const text =
      phase.kind === "checking"
        ? "正在检查更新…"
        : phase.kind === "up-to-date"
          ? "已是最新版本"
          : "检查更新失败,请稍后重试";
    return (
      <div className={`update-line${leaving}`} role="status" aria-hidden={exiting || undefined}>
        {text}
      </div>
    );
  }

  return (
    <section
      className={`update-card${leaving}`}
      role="status"
      aria-hidden={exiting || undefined}
      inert={exiting || undefined}
    >
      {phase.kind === "available" && (
        <AvailableCard version={phase.version} notes={phase.notes} onInstall={install} onLater={dismiss} />
      )}
      {phase.kind === "downloading" && <DownloadingCard version={phase.version} progress={phase.progress} />}
      {phase.kind === "installed" && (
        <>
          <div className="update-title">v{phase.version} 已安装</div>
          <p className="update-text">重启应用即可生效</p>
          <div className="update-actions">
            <button type="button" className="update-primary" onClick={restart}>
              立即重启
            </button>
            <button type="button" className="update-secondary" onClick={dismiss}>
              下次启动时
            </button>
          </div>
        </>
      )}
    </section>
  );
}

function AvailableCard({
  version,
  notes,
  onInstall,
  onLater,
}: {
  version: string;
  notes: string | null;
  onInstall(): void;
  onLater(): void;
}) {
  const text = notesText(notes);
  return (
    <>
      <div className="update-title">发现新版本 v{version}</div>
      {text !== null && <p className="update-text update-notes">{text}</p>}
      <div className="update-actions">
        <button type="button" className="update-primary" onClick={onInstall}>
          立即更新
        </button>
        <button type="button" className="update-secondary" onClick={onLater}>
          稍后
        </button>
      </div>
    </>
  );
}

function DownloadingCard({ version, progress }: { version: string; progress: number }) {
  const percent = Math.round(progress * 100);
  return (
    <>
      <div className="update-title">正在下载 v{version}</div>
      <div className="update-progress">
        <div className="update-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <div className="update-bar" style={{ width: `${percent}%` }} />
        </div>
        <span className="update-percent">{percent}%</span>
      </div>
    </>
  );
}
