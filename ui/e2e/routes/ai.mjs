// The fake backend's AI chat routes: the disclaimer acknowledgement, scripted history and the streamed chat.
// Tests script them through backend.state.data.ai: history [..] (the one history page; when absent the feed routes
// answer), or historyPages {[before or "latest"]: {messages, has_more}} with historyDelayMs (a wait before each page);
// chat [{chunks: [text, ..], pauseMs}] (one script per question, in order; the last one repeats).
export default function (state) {
  return (req, send) => {
    const p = req.path;
    if (!/^\/api\/ai\/(chat|ack-disclaimer|history)$/.test(p)) return false;
    const user = state.users.get(req.token);
    if (!user) return (send(401, { error: "AUTH_TOKEN_INVALID", message: "登录已失效", trace_id: "t-401" }), true);
    const ai = (state.data.ai ??= {});
    if (p === "/api/ai/ack-disclaimer" && req.method === "POST") return (send(200, {}), true);
    if (p === "/api/ai/history" && ai.historyPages) {
      const page = ai.historyPages[req.query.get("before") ?? "latest"] ?? { messages: [], has_more: false };
      setTimeout(() => send(200, page), ai.historyDelayMs ?? 0);
      return true;
    }
    if (p === "/api/ai/history") {
      if (!ai.history) return false;
      return (send(200, { messages: ai.history, has_more: false }), true);
    }
    if (p === "/api/ai/chat" && req.method === "POST") {
      const scripts = ai.chat ?? [];
      ai.asked = (ai.asked ?? 0) + 1;
      const script = scripts[Math.min(ai.asked, scripts.length) - 1] ?? { chunks: [] };
      const res = req.raw;
      res.writeHead(200, {
        "Access-Control-Allow-Origin": "*",
        "Content-Type": "text/event-stream",
        "Cache-Control": "no-cache",
      });
      let i = 0;
      const next = () => {
        if (res.destroyed) return;
        if (i >= script.chunks.length) return res.end();
        res.write(script.chunks[i++]);
        setTimeout(next, script.pauseMs ?? 150);
      };
      next();
      return true;
    }
    return false;
  };
}
