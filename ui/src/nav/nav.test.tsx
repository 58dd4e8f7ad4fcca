import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, render } from "../testing/render";
import { fakeHost, useBrowser, useFakeHostOn } from "../testing/host";
import { IconRail } from "./IconRail";
import { Navbar } from "./Navbar";

afterEach(() => {
  document.body.innerHTML = "";
  fakeHost.reset();
  vi.useRealTimers();
});

describe("IconRail", () => {
  it("lists the entries in order, marks the active one and shows the unread dots", async () => {
    const onChange = vi.fn();
    const r = await render(
      <IconRail activeView="alerts" aiUnread alertsUnread={false} userUnread onChange={onChange} />,
    );
    const aside = r.container.querySelector("aside")!;
    expect(aside.getAttribute("aria-label")).toBe("主导航");
    const buttons = [...aside.querySelectorAll("button")];
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(["行情", "AI 助手", "预警", "我的"]);
    expect(buttons.map((b) => b.getAttribute("aria-current"))).toEqual([null, null, "page", null]);
    expect([...aside.querySelectorAll(".rail-dot")].map((d) => d.getAttribute("aria-label"))).toEqual([
      "有新速览或异动",
      "有未读消息或新版本",
    ]);
    await click(buttons[1]);
    expect(onChange).toHaveBeenCalledWith("ai");
  });
});

describe("Navbar", () => {
  const props = { onOpacityChange: vi.fn(), onSearchClick: vi.fn(), onSkinClick: vi.fn() };

  it("on Linux in the host draws the window buttons; the close button follows the close behaviour", async () => {
    useFakeHostOn("linux");
    fakeHost.handle("plugin:window|minimize", () => null);
    const r = await render(<Navbar {...props} closeToTraySyncing />);
    const header = r.container.querySelector("header")!;
    expect(header.className).toContain("navbar-windows");
    const close = r.container.querySelector<HTMLButtonElement>(".window-close")!;
    expect([close.disabled, close.title]).toEqual([true, "正在同步关闭行为…"]);
    await r.rerender(<Navbar {...props} closeToTrayOnClose />);
    expect([close.disabled, close.title]).toEqual([false, "关闭(最小化到托盘)"]);
    await r.rerender(<Navbar {...props} />);
    expect(close.title).toBe("关闭并退出");
    await click(r.container.querySelector('[title="最小化"]'));
    await vi.waitFor(() => expect(fakeHost.calls.map((c) => c.cmd)).toContain("plugin:window|minimize"));
  });

  it("on macOS draws no window buttons", async () => {
    useBrowser();
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)");
    const r = await render(<Navbar {...props} />);
    expect(r.container.querySelector("header")!.className).toContain("navbar-mac");
    expect(r.container.querySelector(".window-button")).toBeNull();
    vi.restoreAllMocks();
    useBrowser();
  });

  it("locked, the transparency button leads to the prompt instead of the panel", async () => {
    useBrowser();
    const onLocked = vi.fn();
    const r = await render(<Navbar {...props} opacityLocked onOpacityLockedClick={onLocked} />);
    const button = r.container.querySelector<HTMLButtonElement>('[title="窗口透明度 100%"]')!;
    await click(button);
    expect(onLocked).toHaveBeenCalledTimes(1);
    expect(r.container.querySelector(".opacity-panel")).toBeNull();
  });

  it("the transparency panel reports changes and closes on Escape and on a press outside after 50 ms", async () => {
    vi.useFakeTimers();
    useBrowser();
    const onChange = vi.fn();
    const r = await render(<Navbar {...props} opacity={60} onOpacityChange={onChange} />);
    const button = r.container.querySelector<HTMLButtonElement>('[title="窗口透明度 60%"]')!;
    await click(button);
    const slider = r.container.querySelector<HTMLInputElement>('input[aria-label="窗口透明度"]')!;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["20", "100", "5", "60"]);
    expect(r.container.querySelector(".opacity-readout")!.textContent).toBe("60%");
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(slider, "75");
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(onChange).toHaveBeenCalledWith(75);

    document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(r.container.querySelector(".opacity-panel")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(50));
    await act(async () => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(r.container.querySelector(".opacity-panel")).toBeNull();

    await click(button);
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(r.container.querySelector(".opacity-panel")).toBeNull();
  });
});
