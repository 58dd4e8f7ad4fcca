import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { fakeBackend } from "../testing/backend";
import { click, flush, render, renderHook } from "../testing/render";
import { MessageCenter, messageTime } from "./MessageCenter";
import { acceptMessage, createMessageApi, isSafeWebUrl, openSafeWebUrl } from "./messageApi";
import { MessageStore, type MessageApi } from "./messageStore";
import { useMessageCenter } from "./useMessageCenter";

const auth = fakeBackend(vi.fn());
const api = createMessageApi(auth.port);
const {
  request: messageRequest,
  fetchPage: fetchMessages,
  fetchUnread: fetchUnreadMessageCount,
  markRead: markMessagesRead,
} = api;

const json = (status: number, body: unknown) =>
  new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
const msg = (id: number | string, over: Record<string, unknown> = {}) => ({
  id,
  kind: "notice",
  title: `标题${id}`,
  body: "正文",
  created_at: "2026-03-05T01:05:00Z",
  ...over,
});

beforeEach(() => {
  auth.token = "tok";
  auth.fetch.mockReset();
});
afterEach(() => {
  document.body.innerHTML = "";
});

describe("message routes", () => {
  it("map failures to MessageApiError", async () => {
    auth.token = null;
    await expect(messageRequest("/messages")).rejects.toMatchObject({
      code: "MESSAGE_NOT_AUTHENTICATED",
      message: "请先登录",
      status: 401,
    });
    auth.token = "tok";
    const cases: [() => Promise<Response>, object][] = [
      [() => Promise.reject(new Error("")), { code: "MESSAGE_NETWORK_ERROR", message: "网络连接失败", status: 0 }],
      [
        async () => json(500, "oops"),
        { code: "MESSAGE_INVALID_RESPONSE", message: "消息服务返回格式异常", status: 500 },
      ],
      [async () => json(503, {}), { code: "HTTP_503", message: "消息服务暂不可用", status: 503, traceId: null }],
      [
        async () => json(200, { error: "MSG_X", message: "坏了", trace_id: "t1" }),
        { code: "MSG_X", message: "坏了", status: 200, traceId: "t1" },
      ],
    ];
    for (const [answer, expected] of cases) {
      auth.fetch.mockImplementationOnce(answer);
      await expect(messageRequest("/messages")).rejects.toMatchObject(expected);
    }
  });

  it("read the reply alternatives and drop records that break a rule", async () => {
    auth.fetch.mockResolvedValueOnce(
      json(200, {
        items: [
          msg(1),
          msg("2", { kind: "group", read_at: "x" }),
          msg(3, { kind: "promo" }),
          msg(0),
          msg(2 ** 53),
          msg(4, { title: 5 }),
          msg(5, { link_url: "  " }),
        ],
        next_before: 42,
        hasMore: true,
      }),
    );
    const page = await fetchMessages();
    expect(auth.fetch.mock.calls[0][0]).toBe("/messages?limit=30");
    expect(page.messages.map((m) => [m.id, m.unread, m.link_url])).toEqual([
      [1, true, null],
      [2, false, null],
      [5, true, null],
    ]);
    expect([page.nextCursor, page.hasMore]).toEqual(["42", true]);
    expect(acceptMessage(msg(7, { unread: false }))?.unread).toBe(false);

    for (const [body, ok] of [
      [{ unread_count: 3 }, 3],
      [{ count: 2 }, 2],
      [{}, 0],
      [{ unread_count: -1 }, null],
      [{ unread_count: 2.5 }, null],
    ] as const) {
      auth.fetch.mockResolvedValueOnce(json(200, body));
      if (ok === null)
        await expect(fetchUnreadMessageCount()).rejects.toMatchObject({ message: "未读数格式异常", status: 200 });
      else expect(await fetchUnreadMessageCount()).toBe(ok);
    }
    auth.fetch.mockResolvedValueOnce(json(200, { marked: 1 }));
    await expect(markMessagesRead([1])).rejects.toMatchObject({ message: "已读确认格式异常" });
    auth.fetch.mockResolvedValueOnce(json(200, { read_at: "r" }));
    expect(await markMessagesRead([1, 2])).toEqual({ marked: 2, read_at: "r" });
  });

  it.each([
    ["https://example.com/a", true],
    ["http://example.com", true],
    ["HTTPS://EXAMPLE.COM", true],
    ["file:///etc/passwd", false],
    ["mailto:a@b.c", false],
    ["javascript:alert(1)", false],
    ["/relative/path", false],
    ["example.com", false],
    ["", false],
  ])("isSafeWebUrl(%j) is %s", async (url, safe) => {
    expect(isSafeWebUrl(url)).toBe(safe);
    const open = vi.fn(async () => undefined);
    expect(await openSafeWebUrl(url, open)).toBe(safe);
    expect(open).toHaveBeenCalledTimes(safe ? 1 : 0);
  });

  it.each([
    ["  https://a.example/pa\nth\t", "https://a.example/path"],
    ["https://a.example/q?x=a b", "https://a.example/q?x=a%20b"],
    ["HTTPS://A.EXAMPLE", "https://a.example/"],
    ["http://a.example/\r\nSet-Cookie: x", "http://a.example/Set-Cookie:%20x"],
  ])("openSafeWebUrl(%j) opens the checked address %j", async (url, opened) => {
    const open = vi.fn(async (_url: string) => undefined);
    expect(await openSafeWebUrl(url, open)).toBe(true);
    expect(open.mock.calls).toEqual([[opened]]);
  });
});

describe("message centre", () => {
  const api = (pages: ReturnType<typeof acceptMessage>[][], more = false): MessageApi & { calls: string[] } => {
    const calls: string[] = [];
    let count = 3;
    return {
      calls,
      fetchPage: async (cursor) => {
        calls.push(`page:${cursor ?? ""}`);
        const list = pages[cursor ? 1 : 0] as never;
        return { messages: list, nextCursor: more && !cursor ? "c2" : null, hasMore: more && !cursor };
      },
      fetchUnread: async () => (calls.push("count"), count),
      markRead: async (ids) => {
        calls.push(`mark:${ids.join(",")}`);
        count = 0;
        return { marked: ids.length, read_at: "2026-03-05T02:00:00Z" };
      },
    };
  };

  it("opening the page with three unread sends one mark with their ids, then a count; links: file has no button, https opens", async () => {
    const a = api([
      [
        acceptMessage(msg(1, { link_url: "file:///x" })),
        acceptMessage(msg(2, { link_url: "https://example.com/n" })),
        acceptMessage(msg(3)),
      ],
    ]);
    const opened: string[] = [];
    const store = new MessageStore(a);
    function Page() {
      const center = useMessageCenter(true, "u1", store);
      return <MessageCenter center={center} open={async (u) => void opened.push(u)} />;
    }
    await render(<Page />);
    await flush();
    await act(async () => void (await new Promise((r) => requestAnimationFrame(r))));
    await flush();
    expect([a.calls.slice(0, 2).sort(), a.calls.slice(2)]).toEqual([
      ["count", "page:"],
      ["mark:1,2,3", "count"],
    ]);
    expect(document.querySelectorAll('[aria-label="未读"]')).toHaveLength(0);
    const buttons = [...document.querySelectorAll(".message-link")];
    expect(buttons).toHaveLength(1);
    await click(buttons[0]);
    expect(opened).toEqual(["https://example.com/n"]);
    expect(document.querySelector(".message-meta time")!.textContent).toBe(messageTime("2026-03-05T01:05:00Z"));
    expect(messageTime(new Date(2026, 2, 5, 9, 5).toISOString())).toBe("3月5日 09:05");
  });

  it("a second page does not repeat listed messages; a failing count leaves the count", async () => {
    const a = api(
      [
        [acceptMessage(msg(1, { read_at: "x" }))],
        [acceptMessage(msg(1, { read_at: "x" })), acceptMessage(msg(9, { read_at: "x" }))],
      ],
      true,
    );
    const store = new MessageStore(a);
    const hook = await renderHook((p: { id: string | null }) => useMessageCenter(true, p.id, store), { id: "u1" });
    await flush();
    await act(async () => hook.result.current.loadInitial());
    await act(async () => hook.result.current.loadMore());
    expect(hook.result.current.messages.map((m) => m.id)).toEqual([1, 9]);
    expect(hook.result.current.unreadCount).toBe(3);
    a.fetchUnread = async () => Promise.reject(new Error("x"));
    await act(async () => hook.result.current.refreshUnreadCount());
    expect(hook.result.current.unreadCount).toBe(3);
    await hook.rerender({ id: "u2" });
    expect([hook.result.current.messages, hook.result.current.unreadCount]).toEqual([[], 0]);
  });
});
