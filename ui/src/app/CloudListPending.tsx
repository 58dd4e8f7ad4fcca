// What the market view shows for a signed-in user whose cloud list has not been read on this device yet: that it
// is being read, or that the read failed and when it is tried again (counted down once per second).
import { useEffect, useReducer } from "react";
import { systemClock } from "../core/clock";
import { useTimers } from "../core/timers";
import type { CloudListRead } from "../watchlist/store";

export const CLOUD_LIST_READING = "正在读取云端自选…";
export const CLOUD_LIST_FAILED = "云端自选读取失败";

export const retryText = (leftS: number) => (leftS > 0 ? `${leftS} 秒后重试` : "正在重试…");

export function CloudListPending({ read, now = systemClock.monotonic }: { read: CloudListRead; now?: () => number }) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const timers = useTimers();
  const leftMs = read.state === "failed" ? read.retryAt - now() : 0;
  useEffect(() => {
    if (leftMs <= 0) return;
    return timers.timeout(rerender, leftMs % 1000 || 1000);
  });
  if (read.state === "reading") {
    return (
      <div className="view-loading cloud-list-pending" role="status">
        {CLOUD_LIST_READING}
      </div>
    );
  }
  return (
    <div className="view-loading cloud-list-pending failed" role="status">
      <span>{CLOUD_LIST_FAILED}</span>
      <span className="retry">{retryText(Math.ceil(leftMs / 1000))}</span>
    </div>
  );
}
