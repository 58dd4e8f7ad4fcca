// Dialogs and the alert list at the smallest window (300 x 220) and the default one (400 x 300): the alert editor
// lies in the content area (beside the icon rail, under the title bar), whole or scrolling inside itself, from the
// row menu and from the alert view; alert rows keep two characters of the name and the ellipsis, the trigger time on
// one line; the support QR dialog inside the window. Screenshots of each. Quotes come from e2e/fakes/market.js, the
// rules from the fake backend's alert routes.
import { detailStorage, openApp, STOCK, WEDNESDAY_10 } from "../detailPage.mjs";
import { entryOf } from "../cloudList.mjs";

const SIZES = [
  [300, 220],
  [400, 300],
];
const LONG = entryOf("300750", 1);

export default async function ({ test, withPage, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const seed = () => {
    backend.state.data.watchlist = { lists: { "u-e2e": { codes: [STOCK, LONG], updated_at: "rev-dialogs" } } };
    const rule = (id, code, condition, target_price, extra = {}) => ({
      id,
      user_id: "u-e2e",
      code,
      condition,
      target_price,
      status: "enabled",
      triggered_at: null,
      triggered_price: null,
      note: null,
      created_at: "2026-03-01T01:00:00.000Z",
      updated_at: "2026-03-01T01:00:00.000Z",
      ...extra,
    });
    backend.state.data.alerts = {
      affected: 1,
      rules: [
        rule("r-1", "600519", "above", 1888.88),
        rule("r-2", "300750", "below", 180.5, {
          status: "triggered",
          triggered_at: "2026-03-04T01:30:00.000Z",
          triggered_price: 180.4,
        }),
        rule("r-3", "300750", "above", 260, { status: "disabled", note: "突破前高再看" }),
        rule("r-4", "000001", "below", 8),
      ],
    };
  };
  const storage = () =>
    detailStorage(signedInStorage, {
      entries: [STOCK, LONG],
      market: {
        quotes: {
          "sh:600519": { name: "贵州茅台", price: 1700.5, changePercent: 1.23, prevClose: 1679.84 },
          "sz:300750": { name: "宁德时代新能源科技", price: 198.6, changePercent: -2.5, prevClose: 203.69 },
        },
      },
    });

  // Where a dialog lies against the window (and, in the content area, the icon rail and the title bar), and whether
  // anything is drawn over it: the element at points along its edges and at each of `inside` (selectors of its
  // parts) must be the dialog's own.
  const dialogProblems = (page, selector, inside, inContent = true) =>
    page.evaluate(
      ([selector, inside, inContent]) => {
        const out = [];
        const dialog = document.querySelector(selector);
        if (!dialog) return [`no ${selector}`];
        dialog.scrollTop = 0;
        const d = dialog.getBoundingClientRect();
        const rail = inContent && document.querySelector(".icon-rail")?.getBoundingClientRect();
        const bar = inContent && document.querySelector(".navbar")?.getBoundingClientRect();
        const f = (n) => n.toFixed(1);
        if (d.left < 0 || d.top < 0 || d.right > innerWidth + 0.5 || d.bottom > innerHeight + 0.5)
          out.push(`outside the window: ${f(d.left)},${f(d.top)} .. ${f(d.right)},${f(d.bottom)}`);
        if (rail && d.left < rail.right - 0.5) out.push(`left ${f(d.left)} under the rail (to ${f(rail.right)})`);
        if (bar && d.top < bar.bottom - 0.5) out.push(`top ${f(d.top)} under the title bar (to ${f(bar.bottom)})`);
        const own = (x, y, what) => {
          const hit = document.elementFromPoint(x, y);
          if (!hit || !dialog.contains(hit))
            out.push(`${what} at ${f(x)},${f(y)} covered by ${hit?.className || hit?.tagName}`);
        };
        // Inside the rounded corners, and the middle of each edge.
        const mx = (d.left + d.right) / 2;
        const my = (d.top + d.bottom) / 2;
        for (const [x, y] of [
          [d.left + 12, d.top + 12],
          [d.left + 12, d.bottom - 12],
          [d.right - 12, d.top + 12],
          [d.right - 12, d.bottom - 12],
          [d.left + 2, my],
          [d.right - 2, my],
          [mx, d.top + 2],
          [mx, d.bottom - 2],
        ])
          own(x, y, "edge");
        const visible = (el) => {
          const r = el.getBoundingClientRect();
          return r.top >= d.top - 0.5 && r.bottom <= d.bottom + 0.5;
        };
        for (const part of inside) {
          const el = dialog.querySelector(part);
          if (!el) {
            out.push(`no ${part}`);
            continue;
          }
          // A part below the dialog's fold is reached by its own scroll.
          if (!visible(el)) {
            if (dialog.scrollHeight <= dialog.clientHeight) out.push(`${part} below the dialog, which does not scroll`);
            el.scrollIntoView({ block: "nearest" });
          }
          const r = el.getBoundingClientRect();
          if (r.left < d.left - 0.5 || r.right > d.right + 0.5)
            out.push(`${part} ${f(r.left)}..${f(r.right)} cut by the dialog ${f(d.left)}..${f(d.right)}`);
          if (!visible(el)) out.push(`${part} not brought into view`);
          own(r.left + 1, r.top + r.height / 2, `${part}'s start`);
          own(r.right - 1, r.top + r.height / 2, `${part}'s end`);
        }
        dialog.scrollTop = 0;
        return out;
      },
      [selector, inside, inContent],
    );
  // Per alert row: the name's room against two characters and the ellipsis, the trigger time's lines, and how far
  // anything stands out of the row.
  const rowFigures = (page) =>
    page.$$eval(".alert-row", (rows) =>
      rows.map((row) => {
        const name = row.querySelector(".alert-row-name");
        const probe = document.createElement("span");
        probe.style.cssText = "position: absolute; white-space: nowrap";
        probe.textContent = `${name.textContent.slice(0, 2)}…`;
        name.append(probe);
        const need = probe.getBoundingClientRect().width;
        probe.remove();
        const when = row.querySelector(".alert-row-when");
        let lines = 0;
        if (when) {
          const range = document.createRange();
          range.selectNodeContents(when);
          lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        }
        const r = row.getBoundingClientRect();
        const rightmost = Math.max(...[...row.querySelectorAll("*")].map((el) => el.getBoundingClientRect().right));
        return {
          name: name.textContent,
          room: name.clientWidth,
          need,
          when: when?.textContent ?? null,
          lines,
          overflow: rightmost - r.right,
        };
      }),
    );
  const EDITOR_PARTS = [
    "h2",
    ".alert-form-name",
    ".alert-form-field input",
    ".alert-form-presets .preset",
    ".alert-form-presets .preset:last-child",
    ".alert-form-submit",
  ];

  await test("the alert editor from the row menu lies beside the rail and under the title bar, whole or scrolling; screenshots", async () => {
    seed();
    const problems = [];
    for (const [width, height] of SIZES) {
      await withPage({ storage: storage(), viewport: { width, height } }, async (page, errors) => {
        await openApp(page, site, WEDNESDAY_10);
        await waitFor(
          () => page.evaluate(() => document.querySelector(".stock-row")?.textContent.includes("1700.50")),
          "the row at 1700.50",
        );
        await page.locator(".stock-row", { hasText: "600519" }).first().click({ button: "right" });
        await page.click('.stock-menu-item:has-text("价格提醒")');
        await page.waitForSelector(".alert-form .preset");
        await page.waitForTimeout(250);
        const title = await page.textContent(".alert-form h2");
        assert(title === "设置提醒", `title ${title}`);
        for (const p of await dialogProblems(page, ".alert-form", EDITOR_PARTS))
          problems.push(`${width} x ${height}: ${p}`);
        await page.screenshot({ path: join(outDir, `dialog-alert-editor-${width}x${height}.png`) });
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    }
    assert(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
  });

  await test("alert rows keep two characters of each name and the ellipsis and the trigger time on one line at every width from 300 px; the view's editor fits; screenshots", async () => {
    seed();
    const problems = [];
    for (const [width, height] of SIZES) {
      await withPage({ storage: storage(), viewport: { width, height } }, async (page, errors) => {
        await openApp(page, site, WEDNESDAY_10);
        await page.click('.rail-button[aria-label="预警"]');
        // Off the rail, whose tooltip would cover the rows.
        await page.mouse.move(width - 10, height - 10);
        await waitFor(async () => (await page.$$(".alert-row")).length === 4, "four rows");
        await waitFor(
          () => page.evaluate(() => document.querySelector(".alert-row")?.textContent.includes("贵州茅台")),
          "the rows with their names",
        );
        // Every width from the minimum, then the size of the screenshot.
        let rows = [];
        for (const w of [...Array.from({ length: 13 }, (_, i) => 300 + i * 10), width]) {
          await page.setViewportSize({ width: w, height });
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          rows = await rowFigures(page);
          for (const r of rows) {
            if (r.room + 0.5 < r.need) problems.push(`${w} x ${height}: "${r.name}" in ${r.room} px, needs ${r.need}`);
            if (r.when !== null && r.lines !== 1) problems.push(`${w} x ${height}: "${r.when}" on ${r.lines} lines`);
            if (r.overflow > 0.5) problems.push(`${w} x ${height}: "${r.name}" row overflows by ${r.overflow}`);
          }
        }
        assert(
          rows.some((r) => /^\d\d-\d\d \d\d:\d\d 触发$/.test(r.when)),
          `the trigger time: ${rows.map((r) => r.when)}`,
        );
        await page.waitForTimeout(200);
        await page.screenshot({ path: join(outDir, `dialog-alert-list-${width}x${height}.png`) });
        await page.click('[aria-label="编辑贵州茅台提醒"]');
        await page.waitForSelector(".alert-form .preset");
        await page.waitForTimeout(250);
        const title = await page.textContent(".alert-form h2");
        assert(title === "编辑提醒", `title ${title}`);
        for (const p of await dialogProblems(page, ".alert-form", EDITOR_PARTS))
          problems.push(`${width} x ${height} (alert view): ${p}`);
        await page.screenshot({ path: join(outDir, `dialog-alert-view-editor-${width}x${height}.png`) });
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    }
    assert(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
  });

  await test("the support QR dialog lies inside the window, its close button and caption reachable; screenshots", async () => {
    seed();
    const problems = [];
    for (const [width, height] of SIZES) {
      await withPage({ storage: storage(), viewport: { width, height } }, async (page, errors) => {
        await openApp(page, site, WEDNESDAY_10);
        await page.click('[aria-label="我的"]');
        await page.click('.account-row:has-text("联系客服")');
        await page.waitForSelector(".support-dialog .support-caption");
        await page.waitForTimeout(200);
        for (const p of await dialogProblems(page, ".support-dialog", [".support-close", ".support-caption"], false))
          problems.push(`${width} x ${height}: ${p}`);
        await page.screenshot({ path: join(outDir, `dialog-support-${width}x${height}.png`) });
        await page.click(".support-close");
        await page.waitForSelector(".support-dialog", { state: "detached" });
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    }
    assert(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
  });
}
