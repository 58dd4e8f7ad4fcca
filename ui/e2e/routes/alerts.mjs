// The fake backend's alert, anomaly, message and AI feed routes, per user. Tests script them through
// backend.state.data: alerts {rules: [..], affected (claim answer, default 1)}, anomaly {alerts: [..]},
// messages {list: [..]}, ai {briefings: [..], factsStatus (status for /ai/alert-facts, default 200)}.
let seq = 100;

export default function (state) {
  const data = () => state.data;
  return (req, send) => {
    const p = req.path;
    if (!/^\/api\/(alerts|anomaly|messages|ai)(\/|$)/.test(p)) return false;
    const user = state.users.get(req.token);
    if (!user) {
      send(401, { error: "AUTH_TOKEN_INVALID", message: "登录已失效", trace_id: "t-401" });
      return true;
    }
    const now = new Date().toISOString();
    const alerts = (data().alerts ??= {});
    const rules = (alerts.rules ??= []);
    const mine = () => rules.filter((r) => r.user_id === user.id);
    const find = (id) => rules.find((r) => r.id === decodeURIComponent(id) && r.user_id === user.id);
    let m;
    if (p === "/api/alerts" && req.method === "GET") return (send(200, { rules: mine() }), true);
    if (p === "/api/alerts/enabled" && req.method === "GET")
      return (send(200, { rules: mine().filter((r) => r.status === "enabled") }), true);
    if (p === "/api/alerts" && req.method === "POST") {
      const b = req.body ?? {};
      const rule = {
        id: `rule-${++seq}`,
        user_id: user.id,
        code: b.code,
        condition: b.condition,
        target_price: b.target_price,
        status: "enabled",
        triggered_at: null,
        triggered_price: null,
        note: b.note ?? null,
        created_at: now,
        updated_at: now,
      };
      rules.push(rule);
      return (send(200, { rule }), true);
    }
    if ((m = /^\/api\/alerts\/([^/]+)\/trigger$/.exec(p)) && req.method === "POST") {
      const rule = find(m[1]);
      const affected = rule && rule.status === "enabled" ? (alerts.affected ?? 1) : 0;
      if (affected === 1)
        Object.assign(rule, {
          status: "triggered",
          triggered_at: req.body?.triggered_at,
          triggered_price: req.body?.price,
        });
      return (send(200, { affected }), true);
    }
    if ((m = /^\/api\/alerts\/([^/]+)\/re-enable$/.exec(p)) && req.method === "POST") {
      const rule = find(m[1]);
      if (!rule) return (send(404, { error: "ALERTS_RULE_NOT_FOUND" }), true);
      Object.assign(rule, { status: "enabled", triggered_at: null, updated_at: now });
      return (send(200, { rule }), true);
    }
    if ((m = /^\/api\/alerts\/([^/]+)$/.exec(p))) {
      const rule = find(m[1]);
      if (!rule) return (send(404, { error: "ALERTS_RULE_NOT_FOUND" }), true);
      if (req.method === "PATCH")
        return (Object.assign(rule, req.body ?? {}, { updated_at: now }), send(200, { rule }), true);
      if (req.method === "DELETE") return (rules.splice(rules.indexOf(rule), 1), send(200, {}), true);
    }
    if (p === "/api/anomaly/alerts" && req.method === "GET") {
      return (
        send(200, {
          alerts: data().anomaly?.alerts ?? [],
          has_more: false,
          next_before: null,
          since_day: "2026-02-02",
        }),
        true
      );
    }
    if (p === "/api/anomaly/mark-read") {
      for (const a of data().anomaly?.alerts ?? [])
        if ((req.body?.ids ?? []).includes(a.id)) Object.assign(a, { unread: false, read_at: now });
      return (send(200, {}), true);
    }
    const messages = () => (data().messages ??= {}).list ?? [];
    if (p === "/api/messages" && req.method === "GET")
      return (send(200, { messages: messages(), next_cursor: null, has_more: false }), true);
    if (p === "/api/messages/unread-count")
      return (send(200, { unread_count: messages().filter((x) => x.read_at === null).length }), true);
    if (p === "/api/messages/mark-read" && req.method === "POST") {
      const ids = req.body?.ids ?? [];
      for (const x of messages()) if (ids.includes(x.id)) x.read_at = now;
      return (send(200, { marked: ids.length, read_at: now }), true);
    }
    const ai = (data().ai ??= {});
    if (p === "/api/ai/briefings" && req.method === "GET") return (send(200, { briefings: ai.briefings ?? [] }), true);
    if (p === "/api/ai/briefings/mark-read") return (send(200, {}), true);
    if (p === "/api/ai/watchlist-snapshot" && req.method === "PUT") return (send(200, {}), true);
    if (p === "/api/ai/alert-facts" && req.method === "POST") {
      const status = ai.factsStatus ?? 200;
      if (status !== 200) return (send(status, { error: "AI_FACTS_REFUSED", message: "refused" }), true);
      return (
        send(200, {
          message: { id: ++seq, role: "assistant", content: "已记录价格提醒", status: "done", created_at: now },
        }),
        true
      );
    }
    if (p === "/api/ai/history") return (send(200, { messages: [], has_more: false }), true);
    return false;
  };
}
