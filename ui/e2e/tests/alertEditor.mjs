// The alert editor while the quote moves: the price field has the focus when the editor opens, and a live price
// change leaves the focus where the user put it. Quotes come from e2e/fakes/market.js.
import { cloudOf, detailStorage, openApp, STOCK, WEDNESDAY_10 } from "../detailPage.mjs";

export default async function ({ test, withPage, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const setQuote = (page, price) =>
    page.evaluate(
      (p) =>
        window.__E2E_MARKET__.configure({
          quotes: { "sh:600519": { price: p, changePercent: 1, prevClose: Math.round((p / 1.01) * 100) / 100 } },
        }),
      price,
    );
  const focusedLabel = (page) =>
    page.evaluate(
      () =>
        document.activeElement?.getAttribute("aria-label") ??
        document.activeElement?.getAttribute("placeholder") ??
        document.activeElement?.tagName,
    );

  await test("the alert editor focuses its price field once on opening; a live price change keeps the focus on the slider", async () => {
    cloudOf(backend, [STOCK]);
    backend.state.data.alerts = { rules: [], affected: 1 };
    await withPage(
      {
        storage: detailStorage(signedInStorage, {
          entries: [STOCK],
          market: { quotes: { "sh:600519": { price: 10, changePercent: 1, prevClose: 9.9 } } },
        }),
      },
      async (page, errors) => {
        await openApp(page, site, WEDNESDAY_10);
        await waitFor(
          () => page.evaluate(() => document.querySelector(".stock-row")?.textContent.includes("10.00")),
          "the row at 10.00",
        );
        await page.locator(".stock-row", { hasText: "600519" }).first().click({ button: "right" });
        await page.click('.stock-menu-item:has-text("价格提醒")');
        await page.waitForSelector(".alert-form");
        await waitFor(
          async () => (await focusedLabel(page)) === "输入价格，或 -5% / +5%",
          "the price field focused on opening",
          3000,
        );

        await page.focus('[aria-label="目标价相对现价变动"]');
        await page.keyboard.press("ArrowRight");
        await waitFor(
          async () => (await page.textContent(".alert-form-slider-value")) === "+0.1%",
          "the slider at +0.1%",
          3000,
        );
        for (const price of [10.2, 10.35]) {
          await setQuote(page, price);
          await waitFor(
            async () => (await page.textContent(".alert-form-price")) === price.toFixed(2),
            `the editor at ${price}`,
          );
          await page.waitForTimeout(100);
          assert(
            (await focusedLabel(page)) === "目标价相对现价变动",
            `focus after ${price}: ${await focusedLabel(page)}`,
          );
        }
        // The keys still move the slider where the user left it.
        await page.keyboard.press("ArrowRight");
        await waitFor(
          async () => (await page.textContent(".alert-form-submit"))?.startsWith("保存 · "),
          "a target from the slider",
          3000,
        );
        assert((await focusedLabel(page)) === "目标价相对现价变动", "focus on the slider after the key");
        await page.screenshot({ path: join(outDir, "alert-editor-live.png") });
        assert(errors.length === 0, `page errors: ${errors}`);
      },
    );
  });
}
