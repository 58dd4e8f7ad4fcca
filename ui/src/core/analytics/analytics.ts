// Usage analytics: events checked against the dictionary, stamped with an anonymous install id and a session id,
// kept in a persisted queue and uploaded in batches with back-off. The ticker window forwards its events to the
// main window, which owns the queue.
import { stampAge } from "../clock";
import { createTimerSet } from "../timers";
import { AnalyticsEventDictionary, SCHEMA_VERSION, isKnownEvent, validateProps } from "./dictionary";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface Envelope {
  event: string;
  ts: string;
  anon_id: string;
  session_id: string;
  user_id?: string;
  props: Record<string, unknown>;
}

export interface AnalyticsDeps {
  local: () => KeyValueStore | null;
  session: () => KeyValueStore | null;
  now: () => number;
  monotonic: () => number;
  fetch: (url: string, init: RequestInit) => Promise<{ ok: boolean; status: number }>;
  randomUUID: () => string | undefined;
  isTicker: () => boolean;
  emit: (event: string, payload: unknown) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  userId: () => string | null;
  accessToken: () => string | null;
  apiBase: () => string;
  platformText: () => string;
  shellVersion: () => Promise<unknown>;
  buildVersion: string;
  isOnline: () => boolean;
  // Page lifecycle: where the unload, online and visibility listeners go.
  win: Pick<Window, "addEventListener"> | null;
  doc: (Pick<Document, "addEventListener"> & { visibilityState: string }) | null;
}

export const KEYS = {
  anonId: "tidewell_analytics_anon_id_v1",
  session: "tidewell_analytics_session_v2",
  firstSessionDone: "tidewell_analytics_first_session_done_v1",
  firstWatchlist: "tidewell_analytics_first_watchlist_v1",
  queue: "tidewell_analytics_queue_v1",
  optOut: "tidewell_analytics_opt_out_v1",
  seenPrefix: "tidewell_analytics_seen_v1:",
} as const;

export const SESSION_IDLE_MS = 30 * 60 * 1000;
export const BATCH_FULL = 20;
export const FLUSH_DELAY_MS = 5000;
export const QUEUE_CAP = 500;
export const UPLOAD_BATCH = 50;
export const BACKOFF_STEPS_MS = [0, 5000, 15000, 60000, 300000];

// dev, or major.minor.patch (each 0 to 9999 without a leading zero) with an optional pre-release and build.
const VERSION_PART = "(0|[1-9][0-9]{0,3})";
const VERSION_TAGS = "(-[a-z0-9-]+(\\.[a-z0-9-]+)*)?(\\+[a-z0-9-]+(\\.[a-z0-9-]+)*)?";
const VERSION_RE = new RegExp(`^(dev|${VERSION_PART}\\.${VERSION_PART}\\.${VERSION_PART}${VERSION_TAGS})$`, "i");

export function isAcceptedVersion(v: unknown): v is string {
  return typeof v === "string" && v.length <= 32 && VERSION_RE.test(v);
}

export function platformOf(text: string): "macos" | "windows" | "linux" | "other" {
  const t = text.toLowerCase();
  if (t.includes("mac")) return "macos";
  if (t.includes("win")) return "windows";
  if (t.includes("linux")) return "linux";
  return "other";
}

const isCritical = (e: Envelope) => AnalyticsEventDictionary[e.event]?.critical === true;
const isPlainRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

// A UUID version 4 from the platform, else from 16 random bytes.
export function makeUuid(randomUUID: () => string | undefined): string | undefined {
  try {
    const id = randomUUID();
    if (id) return id;
  } catch {
    // fall through to the random bytes
  }
  try {
    const b = new Uint8Array(16);
    globalThis.crypto.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  } catch {
    return undefined;
  }
}

export function createAnalytics(deps: AnalyticsDeps) {
  let queue: Envelope[] | null = null;
  let anonId: string | undefined;
  let sessionMemory: { id: string; lastEventAt: number } | undefined;
  let page: string | undefined;
  let appVersion = "dev";
  let versionRead = false;
  let uploading = false;
  let backoffStep = 0;
  let nextUploadAt = 0;
  const timers = createTimerSet();
  let flushPending = false;
  let installed = false;
  const seenInMemory = new Set<string>();

  const safe = <T>(fn: () => T, fallback: T): T => {
    try {
      return fn();
    } catch {
      return fallback;
    }
  };
  const localGet = (key: string) => safe(() => deps.local()?.getItem(key) ?? null, null);
  const localSet = (key: string, value: string) => safe(() => void deps.local()?.setItem(key, value), undefined);
  const localRemove = (key: string) => safe(() => void deps.local()?.removeItem(key), undefined);

  const optedOut = () => localGet(KEYS.optOut) === "1";

  function readVersion(): void {
    if (versionRead) return;
    versionRead = true;
    const fallback = isAcceptedVersion(deps.buildVersion) ? deps.buildVersion : "dev";
    let pending: Promise<unknown>;
    try {
      pending = deps.shellVersion();
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(
      (v) => void (appVersion = isAcceptedVersion(v) ? v : fallback),
      () => void (appVersion = fallback),
    );
  }

  function anonymousId(): string | undefined {
    const stored = localGet(KEYS.anonId);
    if (stored) return stored;
    if (anonId) return anonId;
    const made = makeUuid(deps.randomUUID);
    if (!made) return undefined;
    anonId = made;
    localSet(KEYS.anonId, made);
    return made;
  }

  // The session for `now`: {id, isNew}, or undefined when no id can be had.
  function currentSession(now: number): { id: string; isNew: boolean } | undefined {
    let stored: { id: string; lastEventAt: number } | undefined;
    const raw = localGet(KEYS.session);
    if (raw) {
      const parsed = safe(() => JSON.parse(raw) as unknown, undefined);
      if (isPlainRecord(parsed) && typeof parsed.id === "string" && parsed.id && typeof parsed.lastEventAt === "number")
        stored = { id: parsed.id, lastEventAt: parsed.lastEventAt };
    }
    stored ??= sessionMemory;
    if (stored && stampAge(stored.lastEventAt, now) <= SESSION_IDLE_MS) {
      sessionMemory = { id: stored.id, lastEventAt: now };
      localSet(KEYS.session, JSON.stringify(sessionMemory));
      return { id: stored.id, isNew: false };
    }
    const id = makeUuid(deps.randomUUID);
    if (!id) return stored ? { id: stored.id, isNew: false } : undefined;
    sessionMemory = { id, lastEventAt: now };
    localSet(KEYS.session, JSON.stringify(sessionMemory));
    return { id, isNew: true };
  }

  function loadQueue(): Envelope[] {
    if (queue) return queue;
    const raw = localGet(KEYS.queue);
    const parsed = raw ? safe(() => JSON.parse(raw) as unknown, []) : [];
    queue = Array.isArray(parsed)
      ? (parsed.filter(
          (e) =>
            isPlainRecord(e) &&
            isKnownEvent(e.event) &&
            typeof e.ts === "string" &&
            typeof e.anon_id === "string" &&
            typeof e.session_id === "string",
        ) as Envelope[])
      : [];
    return queue;
  }

  function storeQueue(): void {
    if (!queue || queue.length === 0) localRemove(KEYS.queue);
    else localSet(KEYS.queue, JSON.stringify(queue));
  }

  function applyCap(q: Envelope[]): Envelope[] {
    let excess = q.length - QUEUE_CAP;
    if (excess <= 0) return q;
    return q.filter((e) => {
      if (excess > 0 && !isCritical(e)) {
        excess--;
        return false;
      }
      return true;
    });
  }

  function scheduleFlush(): void {
    if (flushPending) return;
    flushPending = true;
    timers.timeout(() => {
      flushPending = false;
      void flushAnalytics("timer");
    }, FLUSH_DELAY_MS);
  }

  function backOff(): void {
    backoffStep = Math.min(backoffStep + 1, BACKOFF_STEPS_MS.length - 1);
    nextUploadAt = deps.monotonic() + BACKOFF_STEPS_MS[backoffStep];
  }

  async function flushAnalytics(reason: string): Promise<void> {
    try {
      if (reason === "manual" || reason === "online") nextUploadAt = 0;
      const q = loadQueue();
      if (uploading || q.length === 0 || deps.monotonic() < nextUploadAt) return;
      if (!safe(deps.isOnline, true)) {
        scheduleFlush();
        return;
      }
      uploading = true;
      const batch = q.slice(0, UPLOAD_BATCH);
      const headers: Record<string, string> = { "Content-Type": "application/json" };
      const token = safe(deps.accessToken, null);
      if (token) headers.Authorization = `Bearer ${token}`;
      try {
        const res = await deps.fetch(`${deps.apiBase()}/analytics/collect`, {
          method: "POST",
          headers,
          body: JSON.stringify({ events: batch }),
          keepalive: true,
        });
        const rest = loadQueue().filter((e) => !batch.includes(e));
        if (res.ok) {
          queue = rest;
          backoffStep = 0;
          nextUploadAt = 0;
        } else if (res.status >= 400 && res.status < 500 && res.status !== 429) {
          queue = [...batch.filter(isCritical), ...rest];
          backOff();
        } else {
          backOff();
        }
        storeQueue();
      } catch {
        backOff();
      } finally {
        uploading = false;
      }
      if (loadQueue().length > 0) scheduleFlush();
    } catch {
      uploading = false;
    }
  }

  function trackEvent(event: string, props?: Record<string, unknown>): void {
    try {
      if (!isKnownEvent(event)) return;
      const spec = AnalyticsEventDictionary[event];
      if (spec.surface === "server" || optedOut()) return;
      if (deps.isTicker()) {
        deps.emit("analytics:track", { event, props: props ?? {} }).catch(() => undefined);
        return;
      }
      const valid = validateProps(spec, props);
      if (!valid) return;
      const anon = anonymousId();
      if (!anon) return;
      const now = deps.now();
      const session = currentSession(now);
      if (!session) return;
      readVersion();
      const full: Record<string, unknown> = {
        ...valid,
        platform: platformOf(safe(deps.platformText, "")),
        app_version: appVersion,
        schema_ver: SCHEMA_VERSION,
      };
      if (!("page" in valid) && page !== undefined) full.page = page;
      const ts = new Date(now).toISOString();
      const userId = safe(deps.userId, null);
      const envelope: Envelope = userId
        ? { event, ts, anon_id: anon, session_id: session.id, user_id: userId, props: full }
        : { event, ts, anon_id: anon, session_id: session.id, props: full };
      queue = applyCap([...loadQueue(), envelope]);
      storeQueue();
      if (queue.length >= BATCH_FULL) void flushAnalytics("batch-full");
      else scheduleFlush();
    } catch {
      // Analytics never fails its caller.
    }
  }

  function trackOncePerSession(event: string, key: string = event, props?: Record<string, unknown>): void {
    const storageKey = KEYS.seenPrefix + key;
    if (seenInMemory.has(storageKey) || safe(() => deps.session()?.getItem(storageKey) === "1", false)) return;
    trackEvent(event, props);
    seenInMemory.add(storageKey);
    safe(() => void deps.session()?.setItem(storageKey, "1"), undefined);
  }

  function trackWatchlistAdd(props: { code: string; market: string; source?: string }): void {
    trackEvent("watchlist_add", props);
    if (localGet(KEYS.firstWatchlist) === "1") return;
    trackEvent("first_watchlist", { code: props.code, market: props.market });
    localSet(KEYS.firstWatchlist, "1");
  }

  function setAnalyticsPage(next: string | undefined): void {
    page = next;
  }

  function startAnalytics({ isColdStart = true }: { isColdStart?: boolean } = {}): void {
    try {
      if (optedOut()) return;
      readVersion();
      loadQueue();
      const session = currentSession(deps.now());
      trackEvent("app_open", { is_cold_start: isColdStart });
      if (session?.isNew) {
        const first = localGet(KEYS.firstSessionDone) !== "1";
        trackEvent("session_start", { is_first_session: first });
        if (first) localSet(KEYS.firstSessionDone, "1");
      }
      if (!installed) {
        installed = true;
        deps.win?.addEventListener("beforeunload", () => void flushAnalytics("manual"));
        deps.win?.addEventListener("online", () => void flushAnalytics("online"));
        const doc = deps.doc;
        doc?.addEventListener("visibilitychange", () => {
          if (doc.visibilityState === "hidden") {
            trackEvent("app_background");
            void flushAnalytics("manual");
          } else if (doc.visibilityState === "visible") {
            trackEvent("app_foreground");
          }
        });
      }
      void flushAnalytics("startup");
    } catch {
      // ignored: analytics is best effort
    }
  }

  // Main window: records the events the ticker window forwards.
  function listenForwardedEvents(): () => void {
    let stop: (() => void) | undefined;
    let stopped = false;
    deps
      .listen("analytics:track", (payload) => {
        if (!isPlainRecord(payload) || !isKnownEvent(payload.event)) return;
        trackEvent(payload.event, isPlainRecord(payload.props) ? payload.props : undefined);
      })
      .then(
        (off) => {
          if (stopped) off();
          else stop = off;
        },
        () => undefined,
      );
    return () => {
      stopped = true;
      stop?.();
    };
  }

  return {
    trackEvent,
    trackOncePerSession,
    trackWatchlistAdd,
    setAnalyticsPage,
    startAnalytics,
    flushAnalytics,
    listenForwardedEvents,
    // For tests and diagnostics.
    queued: () => [...loadQueue()],
  };
}

export type Analytics = ReturnType<typeof createAnalytics>;
