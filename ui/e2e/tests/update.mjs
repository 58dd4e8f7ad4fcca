// The update toast in the frame: the automatic check, the download with its progress, the installed card, restart.
export default async function ({ test, withPage, calls, waitFor, assert, site, outDir, signedInStorage, join }) {
  await test("autoUpdate on: 15 s after start the update downloads with progress, installs, and restarts on request", async () => {
    const storage = {
      ...signedInStorage,
      tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 80, autoUpdate: true }),
    };
    const shell = `window.__E2E_UPDATE__ = { version: "1.9.0", body: "修复若干问题", contentLength: 4000, chunks: [1000, 1000, 2000], stepMs: 1000 };`;
    await withPage({ storage, shell }, async (page, errors) => {
      // Page time moves only when the test moves it, so no step of the download passes unseen on a slow machine. The
      // installed clock runs until it is paused, so it is paused a minute ahead, before the page loads.
      const start = new Date("2026-03-04T02:00:00.000Z");
      await page.clock.install({ time: start });
      await page.clock.pauseAt(new Date(start.getTime() + 60_000));
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".app-frame");
      const cmds = async (cmd) => (await calls(page)).filter((c) => c.cmd === cmd).length;
      const card = () =>
        page.evaluate(() => {
          const el = document.querySelector(".update-card");
          return el ? [...el.children].map((c) => c.textContent).join(" | ") : null;
        });

      await page.clock.runFor(14_000);
      assert((await cmds("plugin:updater|check")) === 0, "no check before 15 s");
      await page.clock.runFor(1_000);
      await waitFor(async () => (await cmds("plugin:updater|check")) === 1, "the automatic check");
      await waitFor(async () => {
        await page.clock.runFor(20);
        return (await cmds("plugin:updater|download_and_install")) === 1;
      }, "the install without a click");
      await waitFor(async () => (await card()) === "正在下载 v1.9.0 | 0%", "the download card at 0 %");
      await page.clock.runFor(1_000);
      await waitFor(async () => (await card()) === "正在下载 v1.9.0 | 25%", "25 %");
      await page.clock.runFor(1_000);
      await waitFor(async () => (await card()) === "正在下载 v1.9.0 | 50%", "50 %");
      const barShare = () =>
        page.evaluate(
          () =>
            document.querySelector(".update-bar").getBoundingClientRect().width /
            document.querySelector(".update-track").getBoundingClientRect().width,
        );
      await waitFor(async () => Math.abs((await barShare()) - 0.5) < 0.01, "the bar at half the track");
      await page.screenshot({ path: join(outDir, "update-downloading.png") });

      await page.clock.runFor(3_000);
      await waitFor(
        async () => (await card()) === "v1.9.0 已安装 | 重启应用即可生效 | 立即重启下次启动时",
        "the installed card",
      );
      const box = await page.locator(".update-card").boundingBox();
      const header = await page.locator(".navbar").boundingBox();
      assert(Math.round(box.y) === Math.round(header.y + header.height + 4), `4 px below the title bar, at ${box.y}`);
      assert(Math.round(400 - box.x - box.width) === 8, `8 px from the right edge, at ${box.x}+${box.width}`);
      assert((await page.getAttribute(".update-card", "role")) === "status", "role status");
      const dot = await page.getAttribute('[data-view="user"] ~ .rail-dot', "aria-label");
      assert(dot === "有未读消息或新版本", `account dot ${dot}`);
      await page.screenshot({ path: join(outDir, "update-installed.png") });

      await page.click("text=立即重启");
      await waitFor(async () => (await cmds("plugin:process|restart")) === 1, "the restart");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("autoUpdate off: the card offers the update with its notes, and 立即更新 installs it", async () => {
    const storage = {
      ...signedInStorage,
      tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 80, autoUpdate: false }),
    };
    const notes = "修复若干问题，行情刷新更快。".repeat(12);
    const shell = `window.__E2E_UPDATE__ = { version: "1.9.0", body: ${JSON.stringify(notes)}, contentLength: null, chunks: [500], stepMs: 500 };`;
    await withPage({ storage, shell }, async (page, errors) => {
      await page.clock.install();
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".app-frame");
      await page.clock.runFor(15_000);
      await page.waitForSelector(".update-card .update-title");
      assert((await page.textContent(".update-title")) === "发现新版本 v1.9.0", "title");
      assert(
        (await page.textContent(".update-notes")) === `${[...notes].slice(0, 120).join("")}…`,
        "notes cut to 120 plus …",
      );
      await page.clock.runFor(1_000);
      assert(
        (await calls(page)).every((c) => c.cmd !== "plugin:updater|download_and_install"),
        "no install without a click",
      );
      await page.screenshot({ path: join(outDir, "update-available.png") });
      await page.click("text=立即更新");
      await waitFor(async () => (await page.textContent(".update-percent")) === "0%", "an unknown total at 0 %");
      await page.clock.runFor(500);
      assert((await page.textContent(".update-percent")) === "0%", "still 0 % after a chunk of unknown share");
      await page.clock.runFor(1_000);
      await waitFor(async () => (await page.textContent(".update-title")) === "v1.9.0 已安装", "the installed card");
      await page.click("text=下次启动时");
      await page.clock.runFor(120);
      await waitFor(async () => (await page.$(".update-card")) === null, "the card gone 120 ms after 下次启动时");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
