import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { answerFrameCommands } from "../testing/frameHost";
import type { Envelope } from "../core/analytics/analytics";

vi.setConfig({ testTimeout: 30_000 });
const WAIT = { timeout: 10_000 };
const NOW_S = Math.floor(Date.now() / 1000);

// What the market view shows, as kinds, each time the page changes: read when the mutations of a task are
// delivered, that is in the state the browser could paint next.
const KINDS: Array<[string, string]> = [
  [".watchlist-empty.login", "login"],
  [".watchlist-empty.default", "empty"],
  [".stock-list", "rows"],
  [".view-loading", "loading"],
];

function recordKinds(root: HTMLElement): string[] {
  const seen: string[] = [];
  new MutationObserver(() => {
    const kind = KINDS.find(([selector]) => root.querySelector(selector))?.[1] ?? "none";
    if (seen.at(-1) !== kind) seen.push(kind);
  }).observe(root, { childList: true, subtree: true });
  return seen;
}

// Boots the main window with the secret store's answer held back until `release` is called.
async function bootHeld(signedIn: boolean) {
  vi.resetModules();
  const { fakeHost } = await import("../shell/fake");
  const { setTransport } = await import("../shell/core");
  const t = fakeHost.transport("main");
  setTransport({ ...t, info: { ...t.info, platform: "linux" } });
  if (signedIn)
    localStorage.setItem(
      "tidewell_auth_v1",
      JSON.stringify({ expires_at: NOW_S + 3600, user: { id: "u1", phone: "138" } }),
    );
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => (release = resolve));
  answerFrameCommands(fakeHost, {
    secretGet: async () => {
      await held;
      return signedIn ? "tok-1" : null;
    },
    // The account's cloud list is empty; every other route answers as /auth/me.
    authRequest: (a) =>
      (a as { args: { path: string } }).args.path === "/watchlist"
        ? { status: 200, body: { codes: [], updated_at: null, trace_id: "t-1" } }
        : { status: 200, body: { user: { id: "u1", phone: "138" } } },
  });
  const { pageStorage } = await import("../core/pageStorage");
  const { KEYS } = await import("../core/analytics/analytics");
  const { boot } = await import("./boot");
  document.body.innerHTML = '<div id="root"></div>';
  const root = document.getElementById("root")!;
  const kinds = recordKinds(root);
  await act(async () => boot());
  // The window's analytics keeps its queue in the page's storage.
  const queued = (): Envelope[] => JSON.parse(pageStorage()?.getItem(KEYS.queue) ?? "[]");
  const events = () => queued().map((e) => [e.event, e.user_id ?? null]);
  return { root, kinds, events, release: () => act(async () => release()) };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  // Uploads never answer, so that every queued event stays readable.
  vi.stubGlobal(
    "fetch",
    vi.fn(() => new Promise(() => undefined)),
  );
});
afterEach(() => {
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

it.each([
  [false, "login", null],
  [true, "empty", "u1"],
])(
  "signed in %s: the frame paints before the token, the list reads 加载中... until the account is known",
  async (signedIn, last, user) => {
    const b = await bootHeld(signedIn);
    // The frame is up while the secret store has not answered; nothing depends on the account yet.
    const rail = [...b.root.querySelectorAll(".icon-rail button")].map((x) => x.getAttribute("aria-label"));
    expect(rail).toEqual(["行情", "AI 助手", "预警", "我的"]);
    expect(b.root.querySelector(".market-view")!.textContent).toBe("加载中...");
    expect(b.root.querySelector(".status-mock-dot")).toBeNull();
    expect(b.kinds).toEqual(["loading"]);
    expect(b.events()).toEqual([]);

    await b.release();
    await vi.waitFor(() => expect(b.kinds.at(-1)).toBe(last), WAIT);
    // Never the other account state's view on the way, nor placeholder rows.
    expect(b.kinds.filter((k) => k !== "loading")).toEqual([last]);
    await vi.waitFor(() => expect(b.events().map(([e]) => e)).toContain("page_view"), WAIT);
    expect(b.events()).toEqual([
      ["app_open", user],
      ["session_start", user],
      ["page_view", user],
    ]);
  },
);
