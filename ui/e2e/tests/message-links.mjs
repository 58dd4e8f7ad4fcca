// The message centre's links as a backend other than ours could send them (ours stores only well-formed http(s)
// links, so these stay on the fake backend): the address opened is the one that was checked, never the raw text, and
// a file link gets no button.
export default async function ({
  test,
  withPage,
  waitFor,
  assert,
  site,
  backend,
  calls,
  signedInStorage,
  outDir,
  join,
}) {
  await test("message links: a link with a newline and blanks opens as its normalised address; a file link has no button", async () => {
    backend.state.data.messages = {
      list: [
        {
          id: 1,
          kind: "notice",
          title: "维护通知",
          body: "今晚维护",
          created_at: "2026-03-05T01:05:00Z",
          read_at: "2026-03-05T02:00:00Z",
          link_url: "  https://notice.example/pa\nth?q=a b#frag\t",
        },
        {
          id: 2,
          kind: "group",
          title: "本地文件",
          body: "不应打开",
          created_at: "2026-03-05T01:00:00Z",
          read_at: "2026-03-05T02:00:00Z",
          link_url: "file:///etc/passwd",
        },
      ],
    };
    await withPage({ storage: signedInStorage }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await page.click('.rail-button[aria-label="我的"]');
      await page.click('.account-row:has-text("消息中心")');
      await page.waitForSelector(".message-center .message");
      const buttons = await page.$$eval(".message", (els) => els.map((el) => !!el.querySelector(".message-link")));
      assert(JSON.stringify(buttons) === "[true,false]", `buttons ${buttons}`);
      await page.click('button:has-text("在系统浏览器中打开")');
      const opened = await waitFor(async () => {
        const list = (await calls(page)).filter((c) => c.cmd === "plugin:opener|open_url");
        return list.length > 0 ? list : null;
      }, "the opener");
      await page.waitForTimeout(200);
      assert(
        opened.length === 1 && opened[0].args.url === "https://notice.example/path?q=a%20b#frag",
        `opened ${JSON.stringify(opened)}`,
      );
      await page.screenshot({ path: join(outDir, "message-link.png") });
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });
}
