// The update check and install through the shell's updater plugin, and the restart through its process plugin.
import { isInHost, listen, type EventCallback, type UnlistenFn } from "../shell";
import type { UpdateInfo } from "../shell/updater";

export type UpdateErrorCode = "NO_ENDPOINT" | "SIGNATURE" | "NETWORK" | "UNKNOWN";

export type CheckResult =
  | { phase: "up-to-date" }
  | { phase: "available"; version: string; notes: string | null }
  | { phase: "error"; code: UpdateErrorCode; message: string };

// What the native side sends the calling window while `download_and_install` downloads.
export const DOWNLOAD_EVENT = "updater://download";
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdaterEnv {
  inHost(): boolean;
  loadUpdater(): Promise<{ check(): Promise<UpdateInfo | null>; downloadAndInstall(): Promise<string | null> }>;
  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
  relaunch(): Promise<void>;
}

export const defaultUpdaterEnv: UpdaterEnv = {
  inHost: isInHost,
  loadUpdater: () => import("../shell/updater"),
  listen,
  relaunch: async () => (await import("../shell/process")).relaunch(),
};

const UPDATER_LOAD_FAILED = "加载 updater 插件失败";

// First match wins; the words are matched case-insensitively.
const ERROR_WORDS: [UpdateErrorCode, string[]][] = [
  ["NO_ENDPOINT", ["endpoint", "empty", "missing"]],
  ["SIGNATURE", ["signature", "invalid signature", "pubkey"]],
  ["NETWORK", ["network", "connect", "timeout", "fetch"]],
];

export function classifyUpdateError(message: string): UpdateErrorCode {
  const text = message.toLowerCase();
  for (const [code, words] of ERROR_WORDS) if (words.some((w) => text.includes(w))) return code;
  return "UNKNOWN";
}

// The text of a failure: the host rejects with plain texts, modules with errors.
export function failureMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return "";
}

// Never rejects. Outside the desktop host there is never an update.
export async function checkForUpdate(env: UpdaterEnv = defaultUpdaterEnv): Promise<CheckResult> {
  if (!env.inHost()) return { phase: "up-to-date" };
  let updater: Awaited<ReturnType<UpdaterEnv["loadUpdater"]>>;
  try {
    updater = await env.loadUpdater();
  } catch (error) {
    return { phase: "error", code: "UNKNOWN", message: failureMessage(error) || UPDATER_LOAD_FAILED };
  }
  try {
    const info = await updater.check();
    if (!info) return { phase: "up-to-date" };
    return { phase: "available", version: info.version, notes: info.body ?? null };
  } catch (error) {
    const message = failureMessage(error) || String(error);
    return { phase: "error", code: classifyUpdateError(message), message };
  }
}

// The native side checks again before it downloads, and may find a newer version than the one offered. Resolves
// the version it installed, or null when the re-check found none; reports progress fractions 0..1 from the
// download events; rejects on failure.
export async function downloadAndInstall(
  onProgress: (fraction: number) => void,
  env: UpdaterEnv = defaultUpdaterEnv,
): Promise<string | null> {
  const updater = await env.loadUpdater();
  let total = 0;
  let received = 0;
  const unlisten = await env.listen<DownloadEvent>(DOWNLOAD_EVENT, ({ payload }) => {
    switch (payload?.event) {
      case "Started": {
        const length = Number(payload.data?.contentLength);
        total = Number.isFinite(length) && length > 0 ? length : 0;
        received = 0;
        onProgress(0);
        break;
      }
      case "Progress": {
        const chunk = Number(payload.data?.chunkLength);
        if (Number.isFinite(chunk) && chunk > 0) received += chunk;
        if (total > 0) onProgress(Math.min(received / total, 1));
        break;
      }
      case "Finished":
        onProgress(1);
        break;
    }
  });
  try {
    const installed = await updater.downloadAndInstall();
    return typeof installed === "string" && installed.trim() !== "" ? installed.trim() : null;
  } finally {
    unlisten();
  }
}

export function relaunch(env: UpdaterEnv = defaultUpdaterEnv): Promise<void> {
  return env.relaunch();
}

export const NOTES_MAX = 120;
const NOTES_MISSING = "release notes 未提供";

// The release notes as the card shows them, or null when there is nothing worth showing.
export function notesText(notes: string | null | undefined): string | null {
  const text = (notes ?? "").trim();
  if (text === "" || text.includes(NOTES_MISSING)) return null;
  const chars = Array.from(text);
  return chars.length > NOTES_MAX ? `${chars.slice(0, NOTES_MAX).join("")}…` : text;
}
