// The update card in small windows and with long notes: it fits the window with its buttons reachable, and the
// installed card names the version the native side installed. Screenshots at 300 x 220 and 400 x 300.
const NOTES = "本次更新修复了行情刷新偶发停顿的问题，优化了自选列表在窄窗口下的显示，并改进了提醒通知的稳定性。".repeat(
  4,
);

export default async function ({ test, withPage, calls, waitFor, assert, site, outDir, signedInStorage, join }) {
  // Every problem of the card at the current size: outside the window, or a button that a click would miss.
  const misfits = (page) =>
    page.evaluate(() => {
      const card = document.querySelector(".update-card");
      if (!card) return ["no card"];
      const out = [];
      const r = card.getBoundingClientRect();
      if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) {
        out.push(
          `card at ${Math.round(r.left)},${Math.round(r.top)}..${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth} x ${innerHeight}`,
        );
      }
      for (const b of card.querySelectorAll("button")) {
        const br = b.getBoundingClientRect();
        const hit = document.elementFromPoint(br.left + br.width / 2, br.top + br.height / 2);
        if (br.bottom > innerHeight || br.right > innerWidth || !b.contains(hit))
          out.push(`"${b.textContent}" out of reach at ${Math.round(br.top)}..${Math.round(br.bottom)}`);
      }
      return out;
    });

  await test("update card: long notes at 300 x 220 and 400 x 300 keep the card in the window and its buttons reachable; the installed card names the installed version", async () => {
    const storage = {
      ...signedInStorage,
      tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 80, autoUpdate: false }),
    };
    // The host has moved on to 1.9.1 by the time the user presses 立即更新.
    const shell = `window.__E2E_UPDATE__ = { version: "1.9.0", installed: "1.9.1", body: ${JSON.stringify(NOTES)}, contentLength: 1000, chunks: [1000], stepMs: 200 };`;
    await withPage({ storage, shell, viewport: { width: 300, height: 220 } }, async (page, errors) => {
      await page.clock.install();
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".app-frame");
      await page.clock.runFor(15_000);
      await page.waitForSelector(".update-card .update-title");
      assert((await page.textContent(".update-title")) === "发现新版本 v1.9.0", "the offered version");
      const problems = [];
      for (const [width, height] of [
        [300, 220],
        [400, 300],
      ]) {
        await page.setViewportSize({ width, height });
        await page.clock.runFor(300);
        for (const p of await misfits(page)) problems.push(`available ${width} x ${height}: ${p}`);
        await page.screenshot({ path: join(outDir, `update-card-available-${width}x${height}.png`) });
      }
      const notes = await page.$eval(".update-notes", (el) => ({
        text: el.textContent,
        scrolls: el.scrollHeight > el.clientHeight,
      }));
      assert(notes.text === `${[...NOTES].slice(0, 120).join("")}…`, `notes ${notes.text}`);

      await page.click("text=立即更新");
      await page.clock.runFor(1_000);
      await waitFor(async () => (await page.textContent(".update-title")).endsWith("已安装"), "the installed card");
      const title = await page.textContent(".update-title");
      if (title !== "v1.9.1 已安装") problems.push(`the installed card reads "${title}"`);
      for (const [width, height] of [
        [300, 220],
        [400, 300],
      ]) {
        await page.setViewportSize({ width, height });
        await page.clock.runFor(300);
        for (const p of await misfits(page)) problems.push(`installed ${width} x ${height}: ${p}`);
        await page.screenshot({ path: join(outDir, `update-card-installed-${width}x${height}.png`) });
      }
      assert(problems.length === 0, problems.join("\n"));
      await page.setViewportSize({ width: 300, height: 220 });
      await page.click("text=立即重启");
      await waitFor(async () => (await calls(page)).some((c) => c.cmd === "plugin:process|restart"), "the restart");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
