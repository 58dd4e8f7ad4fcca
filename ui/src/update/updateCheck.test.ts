import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeHost, useFakeHost, useNoHost } from "../shell/fake";
import {
  checkForUpdate,
  defaultUpdaterEnv,
  downloadAndInstall,
  DOWNLOAD_EVENT,
  notesText,
  relaunch,
} from "./updateCheck";

beforeEach(() => {
  fakeHost.reset();
  useFakeHost("main");
});
afterEach(() => useFakeHost("main"));

describe("checkForUpdate", () => {
  it("maps the plugin's answer to a result", async () => {
    fakeHost.updater({ update: { version: "1.9.0", body: "更快的行情" } });
    expect(await checkForUpdate()).toEqual({ phase: "available", version: "1.9.0", notes: "更快的行情" });
    fakeHost.updater({ update: { version: "1.9.0" } });
    expect(await checkForUpdate()).toEqual({ phase: "available", version: "1.9.0", notes: null });
    fakeHost.updater({ update: null });
    expect(await checkForUpdate()).toEqual({ phase: "up-to-date" });
  });

  it("is up to date outside the desktop host, without asking anyone", async () => {
    fakeHost.updater({ update: { version: "9.9.9" } });
    useNoHost();
    expect(await checkForUpdate()).toEqual({ phase: "up-to-date" });
    expect(fakeHost.calls).toEqual([]);
  });

  // The native updater's own failure texts, then the words of the rule itself (case, first match).
  it.each([
    ["no update endpoint is configured", "NO_ENDPOINT"],
    ["update endpoint returned an empty manifest", "NO_ENDPOINT"],
    ["update endpoint manifest has no package for linux-x86_64", "NO_ENDPOINT"],
    ["signature invalid: signed by key 0A1B2C3D4E5F6071, expected key 1122334455667788", "SIGNATURE"],
    ["signature invalid: the package does not match its signature", "SIGNATURE"],
    ["signature key invalid: the public key is not base64 text", "SIGNATURE"],
    ["network error: could not reach the update server", "NETWORK"],
    ["network error: the update server answered HTTP 500", "NETWORK"],
    ["network error: the update server did not answer in time", "NETWORK"],
    ["update check failed: the running version is not a semantic version", "UNKNOWN"],
    ["update install failed: another install is running", "UNKNOWN"],
    ["Invalid Signature", "SIGNATURE"],
    ["PUBKEY mismatch", "SIGNATURE"],
    ["Connection refused", "NETWORK"],
    ["request TIMEOUT", "NETWORK"],
    ["Failed to fetch", "NETWORK"],
    ["Missing signature", "NO_ENDPOINT"],
    ["bad signature while fetching", "SIGNATURE"],
    ["EMPTY", "NO_ENDPOINT"],
    ["boom", "UNKNOWN"],
  ])("a failure %j is %s", async (message, code) => {
    fakeHost.updater({ update: null, checkFails: message });
    expect(await checkForUpdate()).toEqual({ phase: "error", code, message });
  });

  it("takes the message of an error object", async () => {
    fakeHost.updater({ update: null, checkFails: { message: "connect failed" } });
    expect(await checkForUpdate()).toEqual({ phase: "error", code: "NETWORK", message: "connect failed" });
  });

  it("reports a missing updater module as UNKNOWN", async () => {
    const failing = (reason: unknown) => ({ ...defaultUpdaterEnv, loadUpdater: () => Promise.reject(reason) });
    expect(await checkForUpdate(failing(new TypeError("Failed to fetch dynamically imported module")))).toEqual({
      phase: "error",
      code: "UNKNOWN",
      message: "Failed to fetch dynamically imported module",
    });
    expect(await checkForUpdate(failing(new Error("")))).toEqual({
      phase: "error",
      code: "UNKNOWN",
      message: "加载 updater 插件失败",
    });
    expect(await checkForUpdate(failing(undefined))).toEqual({
      phase: "error",
      code: "UNKNOWN",
      message: "加载 updater 插件失败",
    });
  });
});

describe("downloadAndInstall", () => {
  it.each([
    ["a known total as received / total", 1000, [250, 250, 500], [0, 0.25, 0.5, 1, 1]],
    ["an unknown total at 0 until it finishes", null, [300, 700], [0, 1]],
    ["a total of 0 as unknown", 0, [10], [0, 1]],
  ])("reports %s", async (_name, contentLength, chunks, expected) => {
    fakeHost.updater({ update: { version: "1.9.0" }, contentLength, chunks });
    const progress: number[] = [];
    expect(await downloadAndInstall((p) => progress.push(p))).toBe("1.9.0");
    expect(progress).toEqual(expected);
    expect(fakeHost.listens("main", DOWNLOAD_EVENT)).toBe(false);
  });

  it("resolves the version the re-check found, which may be newer than the one offered", async () => {
    fakeHost.updater({ update: { version: "1.9.0" }, recheck: { version: "1.9.1" }, contentLength: null, chunks: [] });
    expect(await downloadAndInstall(() => undefined)).toBe("1.9.1");
  });

  it("resolves null when the re-check finds nothing to install", async () => {
    fakeHost.updater({ update: { version: "1.9.0" }, recheck: null });
    const progress: number[] = [];
    expect(await downloadAndInstall((p) => progress.push(p))).toBeNull();
    expect(progress).toEqual([]);
    expect(fakeHost.listens("main", DOWNLOAD_EVENT)).toBe(false);
  });

  it("rejects with the failure and stops listening", async () => {
    fakeHost.updater({
      update: { version: "1.9.0" },
      contentLength: 10,
      chunks: [5],
      installFails: "network error: the download broke off",
    });
    const progress: number[] = [];
    await expect(downloadAndInstall((p) => progress.push(p))).rejects.toBe("network error: the download broke off");
    expect(progress).toEqual([0, 0.5, 1]);
    expect(fakeHost.listens("main", DOWNLOAD_EVENT)).toBe(false);
  });
});

it("relaunches through the process plugin's restart", async () => {
  fakeHost.handle("plugin:process|restart", () => null);
  await relaunch();
  expect(fakeHost.calls.map((c) => c.cmd)).toEqual(["plugin:process|restart"]);
});

describe("notesText", () => {
  const long = "修".repeat(200);
  it.each([
    ["200 characters, cut to 120 plus …", long, `${"修".repeat(120)}…`],
    ["exactly 120 characters, whole", "a".repeat(120), "a".repeat(120)],
    ["121 characters, cut", "a".repeat(121), `${"a".repeat(120)}…`],
    ["characters outside the basic plane count once", "📈".repeat(121), `${"📈".repeat(120)}…`],
    ["trimmed", "\u3000 修复若干问题\n", "修复若干问题"],
    ["blank, hidden", " \n\u3000", null],
    ["the placeholder, hidden", "release notes 未提供", null],
    ["a text holding the placeholder, hidden", "v1.9.0: release notes 未提供。", null],
    ["none", null, null],
  ])("%s", (_name, notes, expected) => {
    expect(notesText(notes)).toBe(expected);
  });
});
