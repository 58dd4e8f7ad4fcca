// The real page script of the bridge (the file the shell injects), driven by a stand-in for WebKit's message
// handler that answers the way the native side does.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { emit, hostInfo, invoke, isInHost, listen, once } from "./index";
import { COMMANDS } from "./program";

// Vitest runs from ui/.
const scriptPath = resolve(process.cwd(), "../src/shell/init_script.js");

interface Sent {
  v: number;
  token: string;
  cmd: string;
  args: unknown;
}
const sent: Sent[] = [];
type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };
let answer: (message: Sent) => Answer = () => ({ ok: true, value: null });

function install(): void {
  const handler = {
    postMessage(text: string): Promise<string> {
      const message = JSON.parse(text) as Sent;
      sent.push(message);
      return Promise.resolve(JSON.stringify(answer(message)));
    },
  };
  Object.defineProperty(window, "webkit", { value: { messageHandlers: { tidewell: handler } }, configurable: true });
  const script = readFileSync(scriptPath, "utf8")
    .replace("@TOKEN@", JSON.stringify("secret-token"))
    .replace("@LABEL@", JSON.stringify("ticker"))
    .replace("@PLATFORM@", JSON.stringify("linux"))
    .replace("@SHELL_VERSION@", JSON.stringify("1.1.3"))
    .replace("@API_BASE@", JSON.stringify("https://api.example"))
    .replace("@CONTENT_BASE@", JSON.stringify("https://cdn.example"));
  new Function(script)();
}

beforeAll(install);

describe("injected bridge", () => {
  it("describes the host", () => {
    expect(isInHost()).toBe(true);
    expect(hostInfo()).toMatchObject({
      label: "ticker",
      platform: "linux",
      shellVersion: "1.1.3",
      apiBase: "https://api.example",
    });
    expect((window.__TIDEWELL__ as { contentBase?: string }).contentBase).toBe("https://cdn.example");
    expect(Object.isFrozen(window.__TIDEWELL__)).toBe(true);
    expect(() => {
      (window as unknown as { __TIDEWELL__: unknown }).__TIDEWELL__ = {};
    }).toThrow();
    // A second run of the script leaves the first bridge in place.
    const first = window.__TIDEWELL__;
    install();
    expect(window.__TIDEWELL__).toBe(first);
  });

  it("sends framed requests with the token and resolves with the value", async () => {
    answer = (m) => ({ ok: true, value: { echoed: m.args } });
    await expect(invoke(COMMANDS.fetchQuotes, { codes: ["sh600000"] })).resolves.toEqual({
      echoed: { codes: ["sh600000"] },
    });
    expect(sent.at(-1)).toEqual({
      v: 1,
      token: "secret-token",
      cmd: COMMANDS.fetchQuotes,
      args: { codes: ["sh600000"] },
    });
    await invoke(COMMANDS.listPendingNotificationNavigations);
    expect(sent.at(-1)!.args).toEqual({});
  });

  it("rejects with the error exactly as sent: a text stays a text, an object stays an object", async () => {
    answer = () => ({ ok: false, error: "Command nope not found" });
    const text = await invoke("nope").catch((e: unknown) => e);
    expect(text).toBe("Command nope not found");

    const marketError = { code: "SOURCE_TIMEOUT", message: "搜索超时" };
    answer = () => ({ ok: false, error: marketError });
    const object = await invoke(COMMANDS.searchStocks, { args: { query: "pa" } }).catch((e: unknown) => e);
    expect(object).toEqual(marketError);
    expect(object).not.toBeInstanceOf(Error);

    answer = () => ({ ok: false, error: { code: "SOURCE_EMPTY" } });
    await expect(invoke(COMMANDS.searchStocks)).rejects.toEqual({ code: "SOURCE_EMPTY" });
  });

  it("carries binary arguments as base64", async () => {
    answer = () => ({ ok: true, value: null });
    await invoke("upload", new Uint8Array([0, 1, 255]));
    expect(sent.at(-1)!.args).toEqual({ __bytes: "AAH/" });
    await invoke("upload", new Uint8Array([9, 0, 1, 255, 9]).subarray(1, 4));
    expect(sent.at(-1)!.args).toEqual({ __bytes: "AAH/" });
    await invoke("upload", new ArrayBuffer(2));
    expect(sent.at(-1)!.args).toEqual({ __bytes: "AAA=" });
  });

  it("routes native events to listeners of that event only, until unlistened", async () => {
    answer = (m) => ({
      ok: true,
      value: m.cmd === "plugin:event|listen" ? (m.args as { handler: number }).handler : null,
    });
    const got: unknown[] = [];
    const other: unknown[] = [];
    const unlisten = await listen<{ n: number }>("ticker:data", (e) => got.push(e));
    await listen("ticker:ready", (e) => other.push(e.payload));
    const listenCall = sent.at(-2)!;
    expect(listenCall.cmd).toBe("plugin:event|listen");
    expect(listenCall.args).toMatchObject({ event: "ticker:data" });

    window.__TIDEWELL__!.__dispatch({ event: "ticker:data", payload: { n: 1 }, source: "main" });
    expect(got).toEqual([{ event: "ticker:data", payload: { n: 1 }, source: "main" }]);
    expect(other).toEqual([]);
    // The shell hands events over as their JSON text.
    const dispatchText = window.__TIDEWELL__!.__dispatch as unknown as (text: string) => void;
    dispatchText(JSON.stringify({ event: "ticker:data", payload: { n: "\u2028</script>" }, source: null }));
    expect(got.at(-1)).toEqual({ event: "ticker:data", payload: { n: "\u2028</script>" }, source: null });
    got.pop();

    unlisten();
    expect(sent.at(-1)).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "ticker:data" } });
    window.__TIDEWELL__!.__dispatch({ event: "ticker:data", payload: { n: 2 }, source: null });
    expect(got).toHaveLength(1);

    const first: unknown[] = [];
    await once("analytics:track", (e) => first.push(e.payload));
    window.__TIDEWELL__!.__dispatch({ event: "analytics:track", payload: 1, source: null });
    window.__TIDEWELL__!.__dispatch({ event: "analytics:track", payload: 2, source: null });
    expect(first).toEqual([1]);

    await emit("ticker:ready", { ok: 1 });
    expect(sent.at(-1)).toMatchObject({
      cmd: "plugin:event|emit",
      args: { event: "ticker:ready", payload: { ok: 1 } },
    });
  });
});
