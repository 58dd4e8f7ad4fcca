// Loopback servers of the browser tests: the built pages, a fake backend that records what it is sent, the
// project's own backend with a fake SMS gateway, and a language model speaking the streamed chat completions format.
import { execFile, execFileSync, spawn } from "node:child_process";
import { createServer, request } from "node:http";
import { mkdtemp, readdir, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
};

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

export async function startStatic(dir) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir)) file = join(dir, "index.html");
    try {
      if (!(await stat(file)).isFile()) file = join(dir, "index.html");
    } catch {
      file = join(dir, "index.html");
    }
    const body = await readFile(file);
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// Each module of e2e/routes/ exports a default function (state) returning a route handler
// (req {method, path, query, body, token, headers}, send(status, value)) => true when it answered. `state` is shared:
// {requests, users, data} (data: a free record that tests may script through backend.state.data).
async function loadRoutes(state) {
  const dir = join(dirname(fileURLToPath(import.meta.url)), "routes");
  const files = (await readdir(dir)).filter((f) => f.endsWith(".mjs")).sort();
  const handlers = [];
  for (const f of files) handlers.push((await import(join(dir, f))).default(state));
  return handlers;
}

export async function startBackend() {
  const requests = [];
  const users = new Map([["tok-e2e", { id: "u-e2e", phone: "13800001111", email: null }]]);
  const state = { requests, users, data: {} };
  const routes = await loadRoutes(state);
  const server = createServer((req, res) => {
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Content-Type, Authorization",
      "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", () => {
      let body = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      const url = new URL(req.url, "http://x");
      const path = url.pathname;
      requests.push({
        method: req.method,
        path,
        query: url.search,
        authorization: req.headers.authorization ?? null,
        body,
      });
      const send = (status, value) => {
        res.writeHead(status, { ...cors, "Content-Type": "application/json" });
        res.end(value === undefined ? "" : JSON.stringify(value));
      };
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      if (path === "/api/auth/me") {
        const user = users.get(token);
        return user ? send(200, { user }) : send(401, { error: "AUTH_TOKEN_INVALID", message: "登录已失效" });
      }
      if (path === "/api/auth/activity") return send(200, {});
      if (path === "/api/analytics/collect") return send(202, {});
      const info = { method: req.method, path, query: url.searchParams, body, token, headers: req.headers, raw: res };
      for (const route of routes) if (route(info, send)) return;
      send(404, { error: "NOT_FOUND", message: "no such route" });
    });
  });
  const port = await listen(server);
  return {
    apiBase: `http://127.0.0.1:${port}/api`,
    requests,
    state,
    close: () => new Promise((r) => server.close(r)),
  };
}

// A language model on loopback: POST /v1/chat/completions answers with the streamed chat completions format (a role
// chunk, one chunk per piece `pauseMs` apart, the finish chunk, "data: [DONE]"). `script.pieces` and
// `script.pauseMs` are what the next questions get; `requests` holds every request body.
export async function startFakeModel() {
  const script = { pieces: ["你好"], pauseMs: 0 };
  const requests = [];
  const chunk = (delta, finish) =>
    `data: ${JSON.stringify({
      id: "chatcmpl-e2e",
      object: "chat.completion.chunk",
      created: 1797000000,
      model: "fake",
      choices: [{ index: 0, delta, finish_reason: finish }],
    })}\n\n`;
  const server = createServer((req, res) => {
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", async () => {
      if (req.method !== "POST" || new URL(req.url, "http://x").pathname !== "/v1/chat/completions") {
        res.writeHead(404);
        res.end();
        return;
      }
      try {
        requests.push(JSON.parse(text));
      } catch {
        requests.push(text);
      }
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(chunk({ role: "assistant", content: "" }, null));
      for (const piece of script.pieces) {
        if (script.pauseMs) await new Promise((r) => setTimeout(r, script.pauseMs));
        if (res.destroyed) return;
        res.write(chunk({ content: piece }, null));
      }
      res.write(chunk({}, "stop"));
      res.end("data: [DONE]\n\n");
    });
  });
  const port = await listen(server);
  return { url: `http://127.0.0.1:${port}/v1`, script, requests, close: () => new Promise((r) => server.close(r)) };
}

// The project's own backend (the tidewell-backend program) on SQLite in a temporary folder, its codes posted to a
// loopback SMS gateway that keeps them: `codes` holds every {phone, code, scene} it was sent. `origin` is the pages'
// origin, the one the backend lets call it from a browser. `model` ({url, name}) is the language model it answers
// with (none: the assistant is not configured).
export async function startRealBackend(bin, origin, model = null) {
  const codes = [];
  const gateway = createServer((req, res) => {
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", () => {
      try {
        codes.push(JSON.parse(text));
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end("{}");
      } catch {
        res.writeHead(400);
        res.end();
      }
    });
  });
  const gatewayPort = await listen(gateway);
  const folder = await mkdtemp(join(tmpdir(), "tidewell-e2e-backend-"));
  const database = join(folder, "backend.sqlite");
  const args = [
    "--listen",
    "127.0.0.1:0",
    "--database",
    `sqlite:${database}`,
    "--create",
    "--sms-gateway",
    `http://127.0.0.1:${gatewayPort}/sms`,
    "--allow-origin",
    origin,
    "--threads",
    "2",
  ];
  if (model) args.push("--model-url", model.url, "--model", model.name);
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "inherit"] });
  const apiBase = await new Promise((resolve, reject) => {
    let out = "";
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`${bin} ended with ${code} before listening`)));
    child.stdout.on("data", (c) => {
      out += c;
      const m = /listening on (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
  });
  child.removeAllListeners("exit");
  // One request; `from` is the loopback address it is sent from (the backend limits codes per address). The reply's
  // body parsed (null when it is not JSON) and as text.
  const call = (method, path, body, token, from = "127.0.0.1") =>
    new Promise((resolve, reject) => {
      const headers = { "Content-Type": "application/json" };
      if (token) headers.Authorization = `Bearer ${token}`;
      const text = body === undefined ? "" : JSON.stringify(body);
      if (text) headers["Content-Length"] = Buffer.byteLength(text);
      // A connection of its own: a kept-alive one may have been closed by the server while the tests waited.
      const req = request(apiBase + path, { method, headers, localAddress: from, agent: false }, (res) => {
        let answer = "";
        res.setEncoding("utf8");
        res.on("data", (c) => (answer += c));
        res.on("end", () => {
          let parsed = null;
          try {
            parsed = JSON.parse(answer);
          } catch {
            // not JSON: the text alone is given
          }
          resolve({ status: res.statusCode, body: parsed, text: answer });
        });
      });
      req.on("error", reject);
      req.end(text);
    });
  // The last code the gateway was sent for the phone and scene.
  const codeFor = (phone, scene) => codes.filter((c) => c.phone === phone && c.scene === scene).at(-1)?.code ?? null;
  // A new account through the routes a user goes through: a code for "register", then the registration. Each
  // account asks from an address of its own, so that the tests' accounts stay within the per-address code limit.
  let accounts = 0;
  const register = async (phone, password, device_id = "e2e-setup") => {
    const from = `127.0.${1 + Math.floor(++accounts / 250)}.${1 + (accounts % 250)}`;
    const sent = await call("POST", "/auth/sms/send", { phone, scene: "register" }, undefined, from);
    if (sent.status !== 200) throw new Error(`sms/send ${sent.status} ${JSON.stringify(sent.body)}`);
    const r = await call("POST", "/auth/register", { phone, code: codeFor(phone, "register"), password, device_id });
    if (r.status !== 200) throw new Error(`register ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  };
  // The operator's message command on this backend's file: `fields` {kind, title, body, link, user}; its output.
  const message = ({ kind = "notice", title, body, link, user }) => {
    const argv = ["message", "--database", `sqlite:${database}`, "--kind", kind, "--title", title, "--body", body];
    if (link !== undefined) argv.push("--link", link);
    if (user !== undefined) argv.push("--user", user);
    return new Promise((resolve, reject) =>
      execFile(bin, argv, { encoding: "utf8" }, (error, stdout, stderr) =>
        error ? reject(new Error(`${error.message} ${stderr}`)) : resolve(stdout),
      ),
    );
  };
  // Statements on the backend's file through the sqlite3 program, as the server's own producers write it; the rows
  // of the last statement, "|" between columns.
  const sql = (statements) =>
    execFileSync("sqlite3", ["-batch", "-cmd", ".timeout 5000", database, statements], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean);
  return {
    apiBase,
    codes,
    codeFor,
    call,
    register,
    database,
    message,
    sql,
    close: async () => {
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
      await new Promise((r) => gateway.close(r));
      await rm(folder, { recursive: true, force: true });
    },
  };
}
