import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EventBusProvider } from "../core/EventBusProvider";
import { createEventBus, type EventBus } from "../core/eventBus";
import { fakeHost, useFakeHost, type FakeUpdaterOptions } from "../shell/fake";
import "../shell/updater";
import "../shell/process";
import { click, render, type Rendered } from "../testing/render";
import { resetAutomaticCheck, UpdateToast } from "./UpdateToast";

// Real macrotask turns let the shell's promise chains finish while the component's timers stay faked.
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
  });
}
async function advance(ms: number) {
  await act(async () => vi.advanceTimersByTime(ms));
  await settle();
}
async function nextFrame() {
  await act(async () => vi.advanceTimersToNextFrame());
  await settle();
}

// Holds every download event (and the final answer) of the fake updater until released, one at a time.
function stepper() {
  const waiting: (() => void)[] = [];
  return {
    step: () => new Promise<void>((resolve) => waiting.push(resolve)),
    async release(times = 1) {
      for (let i = 0; i < times; i++) {
        await settle();
        const next = waiting.shift();
        if (!next) throw new Error("no download step is waiting");
        next();
        await settle();
      }
    },
  };
}

let bus: EventBus;
let published: unknown[];
let r: Rendered | undefined;

async function mount(autoUpdate: boolean, updater: FakeUpdaterOptions) {
  fakeHost.updater(updater).handle("plugin:process|restart", () => null);
  r = await render(
    <EventBusProvider bus={bus}>
      <UpdateToast autoUpdate={autoUpdate} />
    </EventBusProvider>,
  );
  return r;
}
const manualCheck = async () => {
  await act(async () => bus.publish("updater.check-requested", {}));
  await settle();
};
const card = () => r!.container.querySelector(".update-card");
// The card's lines as the user reads them.
const parts = () => [...card()!.children].map((c) => c.textContent);
const line = () => r!.container.querySelector(".update-line");
const cmds = (cmd: string) => fakeHost.calls.filter((c) => c.cmd === cmd).length;
const button = (text: string) =>
  [...r!.container.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
  fakeHost.reset();
  useFakeHost("main");
  resetAutomaticCheck();
  bus = createEventBus();
  published = [];
  bus.subscribe("updater.update-available", (p) => void published.push(p));
});
afterEach(async () => {
  await r?.unmount();
  r = undefined;
  vi.useRealTimers();
});

describe("the automatic check", () => {
  it.each([
    ["nothing newer", { update: null }],
    ["a failure", { update: null, checkFails: "network error: could not reach the update server" }],
  ])("runs once per page, 15 s after creation, and shows %s as nothing", async (_name, updater) => {
    await mount(false, updater);
    await advance(14_999);
    expect(cmds("plugin:updater|check")).toBe(0);
    await advance(1);
    expect(cmds("plugin:updater|check")).toBe(1);
    expect(r!.container.innerHTML).toBe("");

    await r!.unmount();
    await mount(false, updater);
    await advance(60_000);
    expect(cmds("plugin:updater|check")).toBe(1);
    expect(r!.container.innerHTML).toBe("");
  });

  it("with autoUpdate on, installs on the next frame and shows the progress, then the installed card", async () => {
    const s = stepper();
    await mount(true, { update: { version: "1.9.0" }, contentLength: 400, chunks: [100, 300], step: s.step });
    await advance(15_000);
    expect(published).toEqual([{ version: "1.9.0" }]);
    expect(cmds("plugin:updater|download_and_install")).toBe(0);
    await nextFrame();
    expect(cmds("plugin:updater|download_and_install")).toBe(1);
    expect(parts()).toEqual(["正在下载 v1.9.0", "0%"]);
    await s.release(2);
    expect(parts()).toEqual(["正在下载 v1.9.0", "25%"]);
    expect(card()!.querySelector<HTMLElement>(".update-bar")!.style.width).toBe("25%");
    await s.release(2);
    expect(parts()).toEqual(["正在下载 v1.9.0", "100%"]);
    await s.release();
    expect(card()!.getAttribute("role")).toBe("status");
    expect(card()!.querySelector(".update-title")!.textContent).toBe("v1.9.0 已安装");
    expect(card()!.querySelector(".update-text")!.textContent).toBe("重启应用即可生效");
  });
});

describe("a check made by hand", () => {
  it.each([
    ["nothing newer", { update: null }, "已是最新版本"],
    [
      "a failure",
      { update: null, checkFails: "signature invalid: the package does not match its signature" },
      "检查更新失败,请稍后重试",
    ],
  ])("shows %s for 4 s, then leaves in 120 ms", async (_name, updater, text) => {
    let answer: (() => void) | undefined;
    await mount(false, updater);
    const check = fakeHost.calls.length;
    fakeHost.handle("plugin:updater|check", async () => {
      await new Promise<void>((resolve) => (answer = resolve));
      if ("checkFails" in updater) throw updater.checkFails;
      return null;
    });
    await manualCheck();
    expect(line()!.textContent).toBe("正在检查更新…");
    expect(fakeHost.calls.length).toBe(check + 1);
    answer!();
    await settle();
    expect(line()!.textContent).toBe(text);
    expect(line()!.getAttribute("role")).toBe("status");
    await advance(3999);
    expect(line()!.className).toBe("update-line");
    await advance(1);
    expect(line()!.className).toBe("update-line exiting");
    await advance(119);
    expect(line()).not.toBeNull();
    await advance(1);
    expect(r!.container.innerHTML).toBe("");
  });

  it("offers an update found, which 稍后 dismisses", async () => {
    await mount(false, { update: { version: "1.9.0", body: "修".repeat(200) } });
    await manualCheck();
    expect(published).toEqual([{ version: "1.9.0" }]);
    expect(card()!.querySelector(".update-title")!.textContent).toBe("发现新版本 v1.9.0");
    expect(card()!.querySelector(".update-notes")!.textContent).toBe(`${"修".repeat(120)}…`);
    expect([...card()!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["立即更新", "稍后"]);
    await nextFrame();
    await advance(10_000);
    expect(cmds("plugin:updater|download_and_install")).toBe(0);

    await click(button("稍后"));
    expect(card()!.className).toBe("update-card exiting");
    await advance(120);
    expect(r!.container.innerHTML).toBe("");
  });

  it("hides notes that say none were given", async () => {
    await mount(false, { update: { version: "1.9.0", body: "release notes 未提供" } });
    await manualCheck();
    expect(card()!.querySelector(".update-title")!.textContent).toBe("发现新版本 v1.9.0");
    expect(card()!.querySelector(".update-notes")).toBeNull();
  });
});

describe("installing", () => {
  it("by click: an unknown total stays at 0 % until it finishes; restart and 下次启动时", async () => {
    const s = stepper();
    await mount(false, { update: { version: "2.0.0" }, contentLength: null, chunks: [300, 700], step: s.step });
    await manualCheck();
    await click(button("立即更新"));
    expect(parts()).toEqual(["正在下载 v2.0.0", "0%"]);
    await s.release(3);
    expect(parts()).toEqual(["正在下载 v2.0.0", "0%"]);
    // A check asked for meanwhile leaves the running install alone.
    await manualCheck();
    expect(cmds("plugin:updater|check")).toBe(1);
    await s.release();
    expect(parts()).toEqual(["正在下载 v2.0.0", "100%"]);
    await s.release();
    expect(card()!.querySelector(".update-title")!.textContent).toBe("v2.0.0 已安装");
    expect([...card()!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["立即重启", "下次启动时"]);

    await click(button("立即重启"));
    await settle();
    expect(cmds("plugin:process|restart")).toBe(1);
    await click(button("下次启动时"));
    await advance(120);
    expect(r!.container.innerHTML).toBe("");
  });

  it("a failed restart stays on the card and is only logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await mount(false, { update: { version: "2.0.0" } });
    fakeHost.handle("plugin:process|restart", () => {
      throw "restart failed: cannot start /opt/tidewell";
    });
    await manualCheck();
    await click(button("立即更新"));
    await settle();
    await click(button("立即重启"));
    await settle();
    expect(warn).toHaveBeenCalledWith("[updater] 重启失败:", "restart failed: cannot start /opt/tidewell");
    expect(card()!.querySelector(".update-title")!.textContent).toBe("v2.0.0 已安装");
    warn.mockRestore();
  });

  it("names the version the native side installed when its re-check found a newer one than the card offered", async () => {
    await mount(false, {
      update: { version: "1.9.0" },
      recheck: { version: "1.9.1" },
      contentLength: null,
      chunks: [],
    });
    await manualCheck();
    expect(card()!.querySelector(".update-title")!.textContent).toBe("发现新版本 v1.9.0");
    await click(Array.from(card()!.querySelectorAll("button")).find((b) => b.textContent === "立即更新")!);
    await settle();
    expect(card()!.querySelector(".update-title")!.textContent).toBe("v1.9.1 已安装");
  });

  // The re-check before the download can find nothing: nothing was installed, so nothing says so.
  it.each([
    ["manual", true, "已是最新版本"],
    ["automatic", false, null],
  ])("a re-check that finds nothing after a %s check never shows 已安装", async (_name, manual, text) => {
    await mount(true, { update: { version: "1.9.0" }, recheck: null });
    if (manual) await manualCheck();
    else await advance(15_000);
    await nextFrame();
    expect(cmds("plugin:updater|download_and_install")).toBe(1);
    expect(r!.container.textContent).not.toContain("已安装");
    expect(card()).toBeNull();
    expect(line()?.textContent ?? null).toBe(text);
    await advance(4120);
    expect(r!.container.innerHTML).toBe("");
  });

  it.each([
    ["manual", true, "检查更新失败,请稍后重试"],
    ["automatic", false, null],
  ])("a failed install after a %s check", async (_name, manual, text) => {
    await mount(true, {
      update: { version: "1.9.0" },
      contentLength: 10,
      chunks: [4],
      installFails: "network error: the download broke off",
    });
    if (manual) await manualCheck();
    else await advance(15_000);
    await nextFrame();
    expect(card()).toBeNull();
    expect(line()?.textContent ?? null).toBe(text);
    if (!manual) return;
    await advance(3999);
    expect(line()!.className).toBe("update-line");
    await advance(121);
    expect(r!.container.innerHTML).toBe("");
  });
});
