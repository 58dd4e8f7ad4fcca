import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { render } from "../testing/render";
import { COMMANDS } from "../shell/program";

vi.setConfig({ testTimeout: 30_000 });

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
  });
}

// The frame as the page starts it, with the stored settings given and a newer version on the update host.
async function loadFrame(settings: Record<string, unknown>) {
  vi.resetModules();
  localStorage.setItem("tidewell_settings", JSON.stringify({ settingsVersion: 4, ...settings }));
  const { fakeHost } = await import("../shell/fake");
  const { setTransport } = await import("../shell/core");
  const t = fakeHost.transport("main");
  setTransport({ ...t, info: { ...t.info, platform: "linux" } });
  fakeHost
    .updater({ update: { version: "1.9.0" }, contentLength: 10, chunks: [10] })
    .handle("plugin:secret|get", () => null)
    .handle("plugin:window|set_always_on_top", () => null)
    .handle(COMMANDS.setWindowAlpha, () => null)
    .handle(COMMANDS.setCloseToTray, () => null);
  await import("../shell/updater");
  const { App } = await import("../app/App");
  const { EventBusProvider } = await import("../core/EventBusProvider");
  const { createEventBus } = await import("../core/eventBus");
  const r = await render(
    <EventBusProvider bus={createEventBus()}>
      <App />
    </EventBusProvider>,
  );
  await settle();
  return { r, fakeHost };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(null, { status: 204 })),
  );
  vi.useFakeTimers({
    toFake: [
      "setTimeout",
      "clearTimeout",
      "setInterval",
      "clearInterval",
      "requestAnimationFrame",
      "cancelAnimationFrame",
    ],
  });
});
afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it.each([
  [false, "发现新版本 v1.9.0", 0],
  [true, "v1.9.0 已安装", 1],
])("the frame passes autoUpdate %s; an update found lights the account icon", async (autoUpdate, title, installs) => {
  const { r, fakeHost } = await loadFrame({ autoUpdate });
  const dot = () => r.container.querySelector('[data-view="user"] ~ .rail-dot')?.getAttribute("aria-label") ?? null;
  const before = dot();
  await act(async () => vi.advanceTimersByTime(15_000));
  await settle();
  await act(async () => vi.advanceTimersToNextFrame());
  await settle();
  expect(r.container.querySelector(".update-card .update-title")?.textContent).toBe(title);
  expect(fakeHost.calls.filter((c) => c.cmd === "plugin:updater|download_and_install").length).toBe(installs);
  expect(before).toBeNull();
  expect(dot()).toBe("有未读消息或新版本");
  await r.unmount();
});
