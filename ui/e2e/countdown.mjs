// The page's clock also runs in real time between a test's steps, so a resend wait is checked against the page's own
// time since the click: what the button shows must be what is left then, to the second.
const pageNow = (page) => page.evaluate(() => Date.now());

// Clicks `selector`, waits for `first` (the wait's text right after the click) through `waitFor`, and returns a
// reader: `shows(most)` is true when the button shows whole seconds, at most `most`, that match the page's time since
// the click.
export async function clickCountdown(page, selector, waitFor, first = "60s", seconds = 60) {
  const clickedFrom = await pageNow(page);
  await page.click(selector);
  await waitFor(async () => (await page.textContent(selector)) === first, "the countdown");
  const clickedBy = await pageNow(page);
  return async (most) => {
    const before = await pageNow(page);
    const text = await page.textContent(selector);
    const after = await pageNow(page);
    const left = /^(\d+)s$/.exec(text ?? "");
    if (!left) return false;
    const shown = Number(left[1]);
    const least = Math.ceil((clickedFrom + seconds * 1000 - after) / 1000);
    const greatest = Math.ceil((clickedBy + seconds * 1000 - before) / 1000);
    return shown <= most && shown >= least && shown <= greatest;
  };
}
