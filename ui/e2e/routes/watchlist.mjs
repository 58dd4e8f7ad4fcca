// The fake backend's cloud watchlist: GET and PUT "/api/watchlist" per user, with the conflict check on updated_at.
// Tests script it through backend.state.data.watchlist = {lists: {userId: {codes, updated_at}}, fail: {status, body},
// putDelayMs} (putDelayMs: a PUT is applied and answered that many milliseconds after it arrives).
let version = 0;

export default function (state) {
  const route = (req, send) => {
    if (req.path !== "/api/watchlist") return false;
    const traceId = `trace-wl-${++version}`;
    const user = state.users.get(req.token);
    if (!user) {
      send(401, { error: "AUTH_TOKEN_INVALID", message: "登录已失效", trace_id: traceId });
      return true;
    }
    const data = (state.data.watchlist ??= {});
    if (data.fail) {
      send(data.fail.status, { ...data.fail.body, trace_id: traceId });
      return true;
    }
    const lists = (data.lists ??= {});
    const list = (lists[user.id] ??= { codes: [], updated_at: null });
    if (req.method === "GET") {
      send(200, { codes: list.codes, updated_at: list.updated_at, trace_id: traceId });
      return true;
    }
    if (req.method === "PUT" && data.putDelayMs > 0 && !req.delayed) {
      setTimeout(() => route({ ...req, delayed: true }, send), data.putDelayMs);
      return true;
    }
    if (req.method === "PUT") {
      const body = req.body ?? {};
      if (!Array.isArray(body.codes) || body.schema_version !== 2) {
        send(400, { error: "WATCHLIST_INVALID", message: "invalid watchlist body", trace_id: traceId });
        return true;
      }
      if ((body.updated_at ?? null) !== list.updated_at) {
        send(409, {
          error: "WATCHLIST_CONFLICT",
          message: "watchlist changed elsewhere",
          codes: list.codes,
          updated_at: list.updated_at,
          trace_id: traceId,
        });
        return true;
      }
      list.codes = body.codes;
      list.updated_at = `rev-${version}`;
      send(200, { codes: list.codes, updated_at: list.updated_at, trace_id: traceId });
      return true;
    }
    send(405, { error: "METHOD_NOT_ALLOWED", message: "method not allowed", trace_id: traceId });
    return true;
  };
  return route;
}
