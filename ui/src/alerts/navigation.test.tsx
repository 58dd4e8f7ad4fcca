import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, useFakeHost, useNoHost } from "../shell/fake";
import { renderHook } from "../testing/render";
import {
  acceptPendingRecord,
  ackPendingNavigation,
  resetNotificationPermission,
  sendDesktopNotification,
  type PendingNavigation,
} from "./notificationBridge";
import {
  notificationDetailRecord,
  useNotificationNavigation,
  type NavigationInputs,
} from "./useNotificationNavigation";
import { COMMANDS } from "../shell/program";

const record = (id: string, over: Partial<PendingNavigation> = {}): PendingNavigation => ({
  notificationId: id,
  ownerUserId: "u1",
  code: "600519",
  name: "贵州茅台",
  market: "sh",
  price: 11,
  changePercent: 10,
  triggeredAt: "2026-03-04T02:00:00.000Z",
  ...over,
});

beforeEach(() => {
  fakeHost.reset();
  useFakeHost();
  resetNotificationPermission();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("notification bridge", () => {
  it("asks the permission once per window; after a denial notifications reach the console only", async () => {
    fakeHost
      .handle("plugin:notification|is_permission_granted", () => false)
      .handle("plugin:notification|request_permission", () => "denied")
      .handle(COMMANDS.sendAlertNotification, () => null);
    await Promise.all([
      sendDesktopNotification({ title: "a", body: "b" }),
      sendDesktopNotification({ title: "c", body: "d" }),
    ]);
    await sendDesktopNotification({ title: "e", body: "f" });
    expect(fakeHost.calls.map((c) => c.cmd)).toEqual([
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
    ]);
    expect(console.info).toHaveBeenCalledWith("[notification:denied]", "e", "-", "f");
  });

  it("sends when granted, with the navigation only when given; a withdrawn or failing send never fails the caller", async () => {
    fakeHost
      .handle("plugin:notification|is_permission_granted", () => true)
      .handle(COMMANDS.sendAlertNotification, () => null);
    await sendDesktopNotification({ title: "t", body: "b", focusOnClick: false });
    await sendDesktopNotification({ title: "t", body: "b" }, () => false);
    const nav = {
      ownerUserId: "u1",
      code: "600519",
      name: "n",
      market: "sh",
      price: 1,
      changePercent: null,
      triggeredAt: "x",
    };
    await sendDesktopNotification({ title: "t", body: "b", focusOnClick: true, navigation: nav });
    fakeHost.handle(COMMANDS.sendAlertNotification, () => {
      throw "invalid notification navigation price";
    });
    await expect(sendDesktopNotification({ title: "t", body: "b" })).resolves.toBeUndefined();
    expect(fakeHost.calls.filter((c) => c.cmd === COMMANDS.sendAlertNotification).map((c) => c.args)).toEqual([
      { title: "t", body: "b", focusOnClick: false },
      { title: "t", body: "b", focusOnClick: true, navigation: nav },
      { title: "t", body: "b", focusOnClick: false },
    ]);
    expect(console.warn).toHaveBeenCalledWith(
      "[notification] 发送失败，降级为 console",
      "invalid notification navigation price",
      { title: "t", body: "b" },
    );
  });

  it("the permission probe failing counts as denied; outside the host the console gets it", async () => {
    fakeHost.handle("plugin:notification|is_permission_granted", () => {
      throw "boom";
    });
    await sendDesktopNotification({ title: "t", body: "b" });
    expect(console.warn).toHaveBeenCalledWith("[notification] 权限探测失败，降级为 console 输出", "boom");
    useNoHost();
    await sendDesktopNotification({ title: "x", body: "y" });
    expect(console.info).toHaveBeenCalledWith("[notification:dev]", "x", "-", "y");
    await expect(ackPendingNavigation("")).rejects.toThrow("notificationId is required");
  });

  it.each([
    ["valid", {}, true],
    ["a blank name", { name: "  " }, false],
    ["a lower-case us code", { code: "aapl", market: "us" }, false],
    ["an upper-case symbol", { code: "BRK.B", market: "us" }, true],
    ["a zero price", { price: 0 }, false],
    ["no changePercent key", { changePercent: undefined }, false],
    ["a null changePercent", { changePercent: null }, true],
    ["an unreadable time", { triggeredAt: "soon" }, false],
    ["market HK", { market: "HK" }, false],
  ])("pending record: %s", (_n, over, ok) => {
    const r: Record<string, unknown> = { ...record("n1"), ...over };
    if ("changePercent" in over && over.changePercent === undefined) delete r.changePercent;
    expect(acceptPendingRecord(r) !== undefined).toBe(ok);
  });

  it("the detail record derives the previous close", () => {
    expect(notificationDetailRecord(record("n", { price: 11, changePercent: 10 }))).toMatchObject({
      assetId: "sh:600519",
      prevClose: 10,
      changeAmount: 1,
    });
    expect(notificationDetailRecord(record("n", { price: 5, changePercent: -100 }))).toMatchObject({
      prevClose: 5,
      changeAmount: 0,
    });
    expect(notificationDetailRecord(record("n", { changePercent: null }))).toMatchObject({
      changePercent: 0,
      prevClose: 11,
    });
  });
});

describe("navigation controller", () => {
  const base: NavigationInputs = {
    settled: true,
    userId: "u1",
    needsBinding: false,
    shownView: "ai",
    leaving: false,
    detailOpen: false,
    selectedCode: null,
    detailNotificationId: null,
    overlayOpen: false,
  };

  function harness(initial: PendingNavigation[], options: { ackFails?: number; onScreen?: () => boolean } = {}) {
    let queue = [...initial];
    let failures = options.ackFails ?? 0;
    let wake: () => void = () => undefined;
    const acks: [string, number][] = [];
    const log: string[] = [];
    let inputs = { ...base };
    const bridge = {
      list: vi.fn(async () => [...queue]),
      ack: vi.fn(async (id: string) => {
        acks.push([id, Date.now()]);
        if (failures-- > 0) throw "lock poisoned";
        queue = queue.filter((r) => r.notificationId !== id);
      }),
      onWakeup: async (h: () => void) => ((wake = h), () => undefined),
      track: (e: string, p: Record<string, unknown>) => void log.push(`${e}:${p.code}`),
      detailOnScreen: options.onScreen ?? (() => true),
    };
    const actions = {
      select: (r: PendingNavigation) => void log.push(`select:${r.notificationId}`),
      open: (r: PendingNavigation) => {
        log.push(`open:${r.notificationId}`);
        inputs = { ...inputs, detailOpen: true, selectedCode: r.code, detailNotificationId: r.notificationId };
      },
      dropped: (r: PendingNavigation) => void log.push(`drop:${r.notificationId}`),
    };
    return {
      acks,
      log,
      bridge,
      push: (r: PendingNavigation) => (queue.push(r), wake()),
      start: () => renderHook((i: NavigationInputs) => useNotificationNavigation(i, actions, bridge), inputs),
      set: (patch: Partial<NavigationInputs>) => (inputs = { ...inputs, ...patch }),
      get inputs() {
        return inputs;
      },
    };
  }
  const step = async (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it("takes the owner's record, opens it once the market view is shown, acknowledges after 200 ms, then the next one", async () => {
    vi.useFakeTimers();
    const h = harness([
      record("n-other", { ownerUserId: "u2" }),
      record("n1"),
      record("n2", { code: "000001", market: "sz" }),
    ]);
    const hook = await h.start();
    await step(0);
    expect(h.log).toEqual(["select:n1", "alert_notify_click:600519"]);
    expect(hook.result.current.active?.notificationId).toBe("n1");
    h.set({ shownView: "market", leaving: true });
    await hook.rerender(h.inputs);
    expect(h.log).not.toContain("open:n1");
    h.set({ leaving: false });
    await hook.rerender(h.inputs);
    await hook.rerender(h.inputs);
    expect(h.log).toContain("open:n1");
    const t0 = Date.now();
    await step(199);
    expect(h.acks).toEqual([]);
    await step(1);
    expect(h.acks).toEqual([["n1", t0 + 200]]);
    await step(0);
    await hook.rerender(h.inputs);
    await hook.rerender(h.inputs);
    expect(h.log.filter((l) => l.startsWith("select") || l.startsWith("open"))).toEqual([
      "select:n1",
      "open:n1",
      "select:n2",
      "open:n2",
    ]);
    await hook.rerender(h.inputs);
    await step(200);
    expect(h.acks.map((a) => a[0])).toEqual(["n1", "n2"]);
    expect(hook.result.current.pending.map((r) => r.notificationId)).toEqual(["n-other"]);
  });

  it("waits while the detail is covered, retries a failed acknowledgement 1,500 ms apart, and a covering overlay stops it", async () => {
    vi.useFakeTimers();
    let onScreen = false;
    const h = harness([record("n1")], { ackFails: 2, onScreen: () => onScreen });
    h.set({ shownView: "market" });
    const hook = await h.start();
    await step(0);
    await hook.rerender(h.inputs);
    await hook.rerender(h.inputs);
    await step(400);
    expect(h.acks).toEqual([]);
    onScreen = true;
    const t = Date.now();
    await step(50);
    expect(h.acks.map(([, at]) => at - t <= 50)).toEqual([true]);
    await step(3000);
    expect(h.acks.map(([id, at]) => [id, at - h.acks[0][1]])).toEqual([
      ["n1", 0],
      ["n1", 1500],
      ["n1", 3000],
    ]);
    expect(hook.result.current.active).toBeNull();

    const h2 = harness([record("n9")], { ackFails: 5 });
    h2.set({ shownView: "market" });
    const hook2 = await h2.start();
    await step(0);
    await hook2.rerender(h2.inputs);
    await hook2.rerender(h2.inputs);
    await step(200);
    h2.set({ overlayOpen: true });
    await hook2.rerender(h2.inputs);
    await step(6000);
    expect(h2.acks).toHaveLength(1);
  });

  it("a record of another user is neither opened nor acknowledged until that user signs in; a sign-out drops the active one", async () => {
    vi.useFakeTimers();
    const h = harness([record("n1", { ownerUserId: "u2" })]);
    h.set({ shownView: "market" });
    const hook = await h.start();
    await step(1000);
    expect([h.log, h.acks]).toEqual([[], []]);
    h.set({ userId: "u2" });
    await hook.rerender(h.inputs);
    await hook.rerender(h.inputs);
    expect(h.log).toEqual(["select:n1", "alert_notify_click:600519", "open:n1"]);
    h.set({ userId: null });
    await hook.rerender(h.inputs);
    expect(h.log.at(-1)).toBe("drop:n1");
    expect(hook.result.current.active).toBeNull();
  });

  it("drops records whose code is not an A-share code, with a warning, and lists again on each wake-up", async () => {
    vi.useFakeTimers();
    const h = harness([record("n1", { code: "00700", market: "hk" })]);
    h.set({ userId: null });
    const hook = await h.start();
    await step(0);
    expect(hook.result.current.pending).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith("[app] 通知包含无效证券代码: 00700");
    await act(async () => h.push(record("n2")));
    await step(0);
    expect(hook.result.current.pending.map((r) => r.notificationId)).toEqual(["n2"]);
    expect(h.bridge.list).toHaveBeenCalledTimes(2);
  });
});
