import { beforeEach, describe, expect, it } from "vitest";
import {
  emit,
  emitTo,
  fakeHost,
  hostInfo,
  invoke,
  isInHost,
  listen,
  NOT_IN_HOST,
  useFakeHost,
  useNoHost,
} from "./fake";
import { getCurrentWindow, LogicalSize, PhysicalPosition } from "./window";
import { getVersion } from "./app";
import { openUrl } from "./opener";
import { COMMANDS } from "./program";

beforeEach(() => {
  fakeHost.reset();
  useFakeHost("main");
});

describe("fake host", () => {
  it("answers through registered handlers and records the calls", async () => {
    fakeHost.handle(COMMANDS.fetchQuotes, (args) => [{ code: (args as { codes: string[] }).codes[0] }]);
    expect(isInHost()).toBe(true);
    expect(hostInfo()?.label).toBe("main");
    await expect(invoke(COMMANDS.fetchQuotes, { codes: ["600000"] })).resolves.toEqual([{ code: "600000" }]);
    expect(fakeHost.calls).toEqual([{ window: "main", cmd: COMMANDS.fetchQuotes, args: { codes: ["600000"] } }]);
  });

  it("passes rejections through unwrapped", async () => {
    fakeHost.handle(COMMANDS.fetchKline, () => {
      throw "东财K线请求超时(1200ms)";
    });
    fakeHost.handle(COMMANDS.searchStocks, () => Promise.reject({ code: "SOURCE_RATE_LIMITED" }));
    const text = await invoke(COMMANDS.fetchKline).catch((e: unknown) => e);
    expect(text).toBe("东财K线请求超时(1200ms)");
    const object = await invoke(COMMANDS.searchStocks).catch((e: unknown) => e);
    expect(object).toEqual({ code: "SOURCE_RATE_LIMITED" });
    expect(object).not.toBeInstanceOf(Error);
    await expect(invoke("missing")).rejects.toBe("Command missing not found");
  });

  it("delivers events only to windows that listen", async () => {
    const inMain: unknown[] = [];
    await listen("notification-navigation-wakeup", (e) => inMain.push(e));
    fakeHost.dispatch("notification-navigation-wakeup", null);
    fakeHost.dispatch("something-else", 1);
    expect(inMain).toEqual([{ event: "notification-navigation-wakeup", payload: null, source: null }]);

    // The ticker window emits; main receives with the ticker as source.
    useFakeHost("ticker");
    await emit("notification-navigation-wakeup", { from: "ticker" });
    await emitTo("main", "notification-navigation-wakeup", 2);
    expect(fakeHost.listens("ticker", "notification-navigation-wakeup")).toBe(false);
    expect(fakeHost.listens("main", "notification-navigation-wakeup")).toBe(true);
  });

  it("serves the on-demand modules", async () => {
    fakeHost.handle("plugin:app|version", () => "1.8.6");
    fakeHost.handle("plugin:window|set_size", () => null);
    fakeHost.handle("plugin:window|set_position", () => null);
    fakeHost.handle("plugin:opener|open_url", () => null);
    await expect(getVersion()).resolves.toBe("1.8.6");
    const win = getCurrentWindow();
    expect(win.label).toBe("main");
    await win.setSize(new LogicalSize(300, 220));
    await win.setPosition(new PhysicalPosition(10, 20));
    await openUrl("https://example.com");
    expect(fakeHost.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:app|version", undefined],
      ["plugin:window|set_size", { value: { type: "Logical", width: 300, height: 220 } }],
      ["plugin:window|set_position", { value: { type: "Physical", x: 10, y: 20 } }],
      ["plugin:opener|open_url", { url: "https://example.com" }],
    ]);

    const moved: unknown[] = [];
    await win.onMoved((e) => moved.push(e.payload));
    fakeHost.dispatch("window:moved", { x: 5, y: 6 }, { target: "main", source: "main" });
    expect(moved).toEqual([{ x: 5, y: 6 }]);
  });

  it("outside any host, calls reject with a text", async () => {
    useNoHost();
    expect(isInHost()).toBe(false);
    expect(hostInfo()).toBeNull();
    await expect(invoke(COMMANDS.fetchQuotes)).rejects.toBe(NOT_IN_HOST);
    await expect(listen("x", () => undefined)).rejects.toBe(NOT_IN_HOST);
  });
});
