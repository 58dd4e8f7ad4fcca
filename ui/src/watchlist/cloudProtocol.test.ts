import { describe, expect, it, vi } from "vitest";
import { parseAShareCode, type AssetKey } from "../market/identity";
import { MemoryStorage } from "../testing/memoryStorage";
import {
  WatchlistSyncError,
  WatchlistTransport,
  applyWatchlistMutations,
  firstWatchlistSync,
  mutationLogKey,
  readMutationLog,
  saveWatchlistWithReplay,
  toWatchlistEntry,
  watchlistSnapshotText,
  writeMutationLog,
  type WatchlistEntry,
  type WatchlistMutation,
} from "./cloudProtocol";

const asset = (code: string) => parseAShareCode(code) as AssetKey;
const entry = (code: string, pinned = false, order = 0) => toWatchlistEntry(asset(code), pinned, order);
const brief = (list: WatchlistEntry[]) => list.map((e) => `${e.symbol}${e.pinned ? "p" : ""}${e.order}`);

const A = "600519";
const B = "000001";
const C = "300750";

describe("applyWatchlistMutations", () => {
  it.each<[string, string[], WatchlistMutation[], string[]]>([
    [
      "add, pin, reorder (the worked example)",
      [B, C],
      [
        { type: "add", asset: asset(A) },
        { type: "set-pin", assetId: `sh:${A}`, pinned: true },
        { type: "reorder", assetId: `sz:${B}`, targetIndex: 0, pinned: false },
      ],
      [`${A}p0`, `${B}0`, `${C}1`],
    ],
    [
      "remove of an absent asset and add of a present one",
      [B, C],
      [
        { type: "remove", assetId: `sh:${A}` },
        { type: "add", asset: asset(C) },
      ],
      [`${B}0`, `${C}1`],
    ],
    ["clear", [B, C], [{ type: "clear" }], []],
    [
      "add goes after the pinned entries",
      [A, B],
      [
        { type: "set-pin", assetId: `sz:${B}`, pinned: true },
        { type: "add", asset: asset(C) },
      ],
      [`${B}p0`, `${C}0`, `${A}1`],
    ],
    [
      "unpinning makes the first unpinned entry",
      [A, B, C],
      [
        { type: "set-pin", assetId: `sh:${A}`, pinned: true },
        { type: "set-pin", assetId: `sz:${B}`, pinned: true },
        { type: "set-pin", assetId: `sz:${B}`, pinned: false },
      ],
      [`${A}p0`, `${B}0`, `${C}1`],
    ],
    [
      "reorder clamps the target",
      [A, B, C],
      [{ type: "reorder", assetId: `sh:${A}`, targetIndex: 99, pinned: false }],
      [`${B}0`, `${C}1`, `${A}2`],
    ],
    [
      "reorder of a single entry does nothing",
      [A],
      [{ type: "reorder", assetId: `sh:${A}`, targetIndex: 0, pinned: true }],
      [`${A}0`],
    ],
    [
      "a pinned state that disagrees with the position is pulled into its group",
      [A, B, C],
      [{ type: "reorder", assetId: `sz:${C}`, targetIndex: 2, pinned: true }],
      [`${C}p0`, `${A}0`, `${B}1`],
    ],
  ])("%s", (_name, start, mutations, expected) => {
    const list = start.map((c, i) => entry(c, false, i));
    expect(brief(applyWatchlistMutations(list, mutations))).toEqual(expected);
  });

  it("makes the input canonical first and leaves it untouched", () => {
    const list = [entry(A, false, 5), entry(B, true, 3)];
    const copy = structuredClone(list);
    expect(brief(applyWatchlistMutations(list, []))).toEqual([`${B}p0`, `${A}0`]);
    expect(list).toEqual(copy);
  });
});

describe("snapshot text", () => {
  it("writes the fields in entry order and counts pinned state and order", () => {
    const us: AssetKey = {
      providerIds: { sina: "gb_aapl", tencent: { kline: "usAAPL.OQ", quote: "AAPL.OQ" }, eastmoney: "105.AAPL" },
      currency: "USD",
      venue: "NASDAQ",
      instrumentType: "stock",
      symbol: "AAPL",
      market: "us",
    };
    const text = watchlistSnapshotText([{ ...us, code: "AAPL", order: 0, pinned: true }]);
    expect(text).toBe(
      '[{"market":"us","symbol":"AAPL","instrumentType":"stock","venue":"NASDAQ","currency":"USD","providerIds":{"eastmoney":"105.AAPL","tencent":{"quote":"AAPL.OQ","kline":"usAAPL.OQ"},"sina":"gb_aapl"},"code":"AAPL","pinned":true,"order":0}]',
    );
    expect(watchlistSnapshotText([entry(A, true, 0)])).not.toBe(watchlistSnapshotText([entry(A, false, 0)]));
    expect(watchlistSnapshotText([entry(A, false, 0)])).not.toBe(watchlistSnapshotText([entry(A, false, 1)]));
  });
});

describe("mutation log", () => {
  it.each<[string, unknown, WatchlistMutation[]]>([
    [
      "a text index drops the reorder",
      [{ type: "reorder", assetId: "sh.600519", targetIndex: "2", pinned: false }],
      [],
    ],
    [
      "a code reads as the A-share asset id",
      [{ type: "remove", code: "600519" }],
      [{ type: "remove", assetId: "sh:600519" }],
    ],
    [
      "a legacy id is written back in asset-id form",
      [{ type: "set-pin", assetId: "SH.600519", pinned: true }],
      [{ type: "set-pin", assetId: "sh:600519", pinned: true }],
    ],
    ["set-pin needs a boolean", [{ type: "set-pin", assetId: "sh:600519", pinned: "yes" }], []],
    [
      "reorder needs a safe index of 0 or more",
      [
        { type: "reorder", assetId: "sh:600519", targetIndex: -1, pinned: true },
        { type: "reorder", assetId: "sh:600519", targetIndex: 1.5, pinned: true },
      ],
      [],
    ],
    [
      "add from an asset or a code",
      [
        { type: "add", asset: { market: "sz", symbol: "000001" } },
        { type: "add", code: "sh600519" },
      ],
      [
        { type: "add", asset: asset("000001") },
        { type: "add", asset: asset("600519") },
      ],
    ],
    ["an add with an unreadable asset is dropped", [{ type: "add", asset: { market: "hk", symbol: "700" } }], []],
    [
      "unknown types and non-records are dropped, clear kept",
      [{ type: "move" }, null, [], "clear", { type: "clear", extra: 1 }],
      [{ type: "clear" }],
    ],
    ["a log that is not a list reads as empty", { type: "clear" }, []],
  ])("%s", (_name, stored, expected) => {
    const storage = new MemoryStorage();
    storage.setItem(mutationLogKey("u 1"), JSON.stringify(stored));
    expect(readMutationLog(storage, "u 1")).toEqual(expected);
  });

  it("reads unparsable or unreadable storage as empty, and an empty log removes the key", () => {
    const storage = new MemoryStorage();
    storage.setItem(mutationLogKey("u"), "{not json");
    expect(readMutationLog(storage, "u")).toEqual([]);
    writeMutationLog(storage, "u", [{ type: "clear" }]);
    expect(storage.getItem("tidewell_watchlist_pending_v1:u")).toBe('[{"type":"clear"}]');
    writeMutationLog(storage, "u", []);
    expect(storage.map.has("tidewell_watchlist_pending_v1:u")).toBe(false);
    storage.failing = true;
    expect(readMutationLog(storage, "u")).toEqual([]);
    expect(() => writeMutationLog(storage, "u", [{ type: "clear" }])).not.toThrow();
    expect(mutationLogKey("a/b c")).toBe("tidewell_watchlist_pending_v1:a%2Fb%20c");
  });
});

// A scripted backend behind a fetch of the account client's shape.
function scripted(replies: Array<[number, unknown] | Error>) {
  const requests: Array<{ path: string; init: RequestInit; token: string | null | undefined }> = [];
  const fetch = vi.fn(async (path: string, init: RequestInit, token?: string | null) => {
    requests.push({ path, init, token });
    const next = replies.shift();
    if (!next) throw new Error("no scripted reply");
    if (next instanceof Error) throw next;
    const [status, body] = next;
    return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  });
  return { fetch, requests, transport: new WatchlistTransport("tok", fetch) };
}

const wire = (e: WatchlistEntry) => JSON.parse(JSON.stringify(e));
const snap = (codes: WatchlistEntry[], updated_at: string | null = "2026-01-01T00:00:00Z") => ({
  codes: codes.map(wire),
  updated_at,
  trace_id: "t-1",
});
const conflict = (codes: WatchlistEntry[], updated_at = "2026-01-02T00:00:00Z") => ({
  error: "WATCHLIST_CONFLICT",
  message: "conflict",
  ...snap(codes, updated_at),
});

describe("WatchlistTransport", () => {
  it("GETs with the token and Accept, and PUTs the whole list with schema_version 2", async () => {
    const { transport, requests } = scripted([
      [200, snap([entry(A)])],
      [200, snap([entry(A), entry(B, false, 1)], "u2")],
    ]);
    expect(await transport.get()).toEqual({ codes: [entry(A)], updated_at: "2026-01-01T00:00:00Z" });
    const put = await transport.put([entry(A), entry(B, false, 1)], null);
    expect(put).toEqual({ conflict: false, snapshot: { codes: [entry(A), entry(B, false, 1)], updated_at: "u2" } });
    expect(requests[0]).toMatchObject({
      path: "/watchlist",
      token: "tok",
      init: { method: "GET", headers: { Accept: "application/json" } },
    });
    expect(requests[1].init.headers).toEqual({ Accept: "application/json", "Content-Type": "application/json" });
    expect(JSON.parse(requests[1].init.body as string)).toEqual({
      codes: [wire(entry(A)), wire(entry(B, false, 1))],
      updated_at: null,
      schema_version: 2,
    });
  });

  const good = wire(entry(A));
  it.each<[string, unknown]>([
    ["order -1", { codes: [{ ...good, order: -1 }], updated_at: null, trace_id: "t" }],
    ["a non-boolean pinned", { codes: [{ ...good, pinned: 1 }], updated_at: null, trace_id: "t" }],
    ["a code that differs from the symbol", { codes: [{ ...good, code: "600518" }], updated_at: null, trace_id: "t" }],
    ["a repeated asset id", { codes: [good, { ...good, order: 1 }], updated_at: null, trace_id: "t" }],
    ["an entry toAssetKey refuses", { codes: [{ ...good, currency: "USD" }], updated_at: null, trace_id: "t" }],
    ["a list entry", { codes: [[good]], updated_at: null, trace_id: "t" }],
    ["a numeric updated_at", { codes: [], updated_at: 5, trace_id: "t" }],
    ["an empty trace id", { codes: [], updated_at: null, trace_id: "" }],
    ["codes not a list", { codes: {}, updated_at: null, trace_id: "t" }],
    ["a body that is not JSON", "<html>"],
  ])("a 200 reply with %s is WATCHLIST_INVALID_RESPONSE status 200", async (_name, body) => {
    const { transport } = scripted([[200, body]]);
    await expect(transport.get()).rejects.toMatchObject({
      name: "WatchlistSyncError",
      code: "WATCHLIST_INVALID_RESPONSE",
      message: "云端自选格式异常",
      status: 200,
      traceId: null,
    });
  });

  it("reports conflicts, backend errors and malformed error bodies", async () => {
    const { transport } = scripted([
      [409, conflict([entry(B)])],
      [409, { ...conflict([entry(B)]), message: 7 }],
      [409, { error: "OTHER", message: "其他", trace_id: "t-9" }],
      [500, { error: "INTERNAL", message: "服务异常", trace_id: "t-5" }],
      [503, { error: "INTERNAL", message: "服务异常" }],
    ]);
    expect(await transport.put([entry(A)], "x")).toEqual({
      conflict: true,
      snapshot: { codes: [entry(B)], updated_at: "2026-01-02T00:00:00Z" },
    });
    await expect(transport.put([entry(A)], "x")).rejects.toMatchObject({
      code: "WATCHLIST_INVALID_RESPONSE",
      status: 409,
    });
    await expect(transport.put([entry(A)], "x")).rejects.toMatchObject({
      code: "OTHER",
      message: "其他",
      status: 409,
      traceId: "t-9",
    });
    await expect(transport.get()).rejects.toMatchObject({
      code: "INTERNAL",
      message: "服务异常",
      status: 500,
      traceId: "t-5",
    });
    await expect(transport.get()).rejects.toMatchObject({ code: "WATCHLIST_INVALID_RESPONSE", status: 503 });
  });

  it("passes a failing fetch on unchanged", async () => {
    const failure = new Error("proxy down");
    const { transport } = scripted([failure]);
    await expect(transport.get()).rejects.toBe(failure);
  });
});

describe("saveWatchlistWithReplay and firstWatchlistSync", () => {
  const yes = () => true;

  it("gives up after exactly three conflicting PUTs, replaying onto each newer list", async () => {
    const { transport, requests } = scripted([
      [409, conflict([entry(B)], "v1")],
      [409, conflict([entry(C)], "v2")],
      [409, conflict([entry(C)], "v3")],
    ]);
    const onConflict = vi.fn((server: { codes: WatchlistEntry[] }) =>
      applyWatchlistMutations(server.codes, [{ type: "add", asset: asset(A) }]),
    );
    const error = await saveWatchlistWithReplay([entry(A)], "v0", transport, 3, yes, onConflict).catch((e) => e);
    expect(error).toBeInstanceOf(WatchlistSyncError);
    expect(error).toMatchObject({
      code: "WATCHLIST_CONFLICT_RETRY_EXHAUSTED",
      message: "云端自选持续发生冲突，请稍后重试",
      status: 409,
    });
    expect(requests).toHaveLength(3);
    const bodies = requests.map((r) => JSON.parse(r.init.body as string));
    expect(bodies.map((b) => b.updated_at)).toEqual(["v0", "v1", "v2"]);
    expect(bodies.map((b) => b.codes.map((c: WatchlistEntry) => c.symbol))).toEqual([[A], [A, B], [A, C]]);
  });

  it("first sync uploads the local list into an empty cloud and keeps a non-empty one", async () => {
    const empty = scripted([
      [200, snap([], null)],
      [200, snap([entry(A), entry(B, false, 1)], "v1")],
    ]);
    const result = await firstWatchlistSync([entry(A), entry(B, false, 1)], empty.transport, yes);
    expect(empty.requests.map((r) => r.init.method)).toEqual(["GET", "PUT"]);
    expect(JSON.parse(empty.requests[1].init.body as string)).toMatchObject({ updated_at: null, schema_version: 2 });
    expect(brief(result.codes)).toEqual([`${A}0`, `${B}1`]);

    const full = scripted([[200, snap([entry(C)])]]);
    expect(brief((await firstWatchlistSync([entry(A), entry(B, false, 1)], full.transport, yes)).codes)).toEqual([
      `${C}0`,
    ]);
    expect(full.requests).toHaveLength(1);

    const bothEmpty = scripted([[200, snap([], null)]]);
    expect(await firstWatchlistSync([], bothEmpty.transport, yes)).toEqual({ codes: [], updated_at: null });
  });

  it("first sync takes the server's entries when a conflict shows they appeared meanwhile, and resends into an empty one", async () => {
    const appeared = scripted([
      [200, snap([], null)],
      [409, conflict([entry(C)])],
    ]);
    expect(brief((await firstWatchlistSync([entry(A)], appeared.transport, yes)).codes)).toEqual([`${C}0`]);
    expect(appeared.requests).toHaveLength(2);

    const stillEmpty = scripted([
      [200, snap([], null)],
      [409, conflict([], "v1")],
      [200, snap([entry(A)], "v2")],
    ]);
    await firstWatchlistSync([entry(A)], stillEmpty.transport, yes);
    expect(stillEmpty.requests.map((r) => r.init.body && JSON.parse(r.init.body as string).updated_at)).toEqual([
      undefined,
      null,
      "v1",
    ]);
  });

  it("is cancelled when the sync stops being current before or after a request", async () => {
    const before = scripted([]);
    await expect(firstWatchlistSync([], before.transport, () => false)).rejects.toMatchObject({
      code: "WATCHLIST_SYNC_CANCELLED",
      message: "自选同步身份已变化",
      status: 0,
    });
    expect(before.requests).toHaveLength(0);

    let current = true;
    const after = scripted([[500, { error: "E", message: "m", trace_id: "t" }]]);
    after.fetch.mockImplementationOnce(async () => {
      current = false;
      return new Response(JSON.stringify({ error: "E", message: "m", trace_id: "t" }), { status: 500 });
    });
    await expect(firstWatchlistSync([], after.transport, () => current)).rejects.toMatchObject({
      code: "WATCHLIST_SYNC_CANCELLED",
    });
  });
});
