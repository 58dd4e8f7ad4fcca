// Browser tests of the built interface: Debian's Chromium driven by playwright-core, the pages served from
// ui/dist on loopback, the shell fake installed by an init script. Tests that sign in or sync the watchlist talk to
// the project's own backend (`real`: the tidewell-backend program on SQLite in a temporary folder, its codes sent to a
// loopback SMS gateway); the others to a fake backend on loopback (`backend`). `realAi` is a second such backend that
// answers with a loopback language model (`model`).
//   node e2e/run.mjs [--no-build] [--jobs N]
// With N above 1 (default: TIDEWELL_E2E_JOBS, else the machine's cores, at most the number of test files) the test
// files are handed out one at a time to N worker processes, each with servers of its own.
// The backend program is TIDEWELL_BACKEND_BIN, else the newest of build/ci and build/default at the top of the
// repository.
// Screenshots go to build/ui-e2e/ at the top of the repository (TIDEWELL_E2E_OUT elsewhere); the results to
// results.json there. TIDEWELL_E2E_DIST builds and serves the pages from another folder than ui/dist.
import { execFileSync, fork } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startBackend, startFakeModel, startRealBackend, startStatic } from "./servers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, "..");
const outDir = resolve(process.env.TIDEWELL_E2E_OUT ?? resolve(uiDir, "..", "build", "ui-e2e"));
const distDir = resolve(process.env.TIDEWELL_E2E_DIST ?? join(uiDir, "dist"));
// A function expression, called below with the page's config: a formatter's closing ";" would end it first.
const fakeShell = readFileSync(join(here, "fakeShell.js"), "utf8").trimEnd().replace(/;$/, "");
// Each file of e2e/fakes/ adds the answers of one area's commands through window.__E2E_SHELL__.handle.
const fakeAreas = readdirSync(join(here, "fakes"))
  .filter((f) => f.endsWith(".js"))
  .sort()
  .map((f) => readFileSync(join(here, "fakes", f), "utf8"));
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const worker = process.argv.includes("--worker");
if (!worker && !process.argv.includes("--no-build")) {
  execFileSync("npx", ["tsc", "--noEmit"], { cwd: uiDir, stdio: "inherit" });
  execFileSync("npx", ["vite", "build", "--outDir", distDir], { cwd: uiDir, stdio: "inherit" });
}
mkdirSync(outDir, { recursive: true });

// Each file of e2e/tests/ holds the tests of one area; TIDEWELL_E2E_ONLY=name[,name] runs only those files. The
// largest go first, so that the workers end close together.
const only = (process.env.TIDEWELL_E2E_ONLY ?? "").split(",").filter(Boolean);
const testFiles = readdirSync(join(here, "tests"))
  .filter((f) => f.endsWith(".mjs") && (!only.length || only.includes(f.replace(/\.mjs$/, ""))))
  .sort((a, b) => statSync(join(here, "tests", b)).size - statSync(join(here, "tests", a)).size || a.localeCompare(b));

function finish(results) {
  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  writeFileSync(join(outDir, "results.json"), JSON.stringify({ passed, failed, results }, null, 2));
  console.log(`browser tests: ${passed} passed, ${failed} failed (screenshots in ${outDir})`);
  process.exit(failed === 0 ? 0 : 1);
}

const jobsArg = process.argv.indexOf("--jobs");
const jobs = Math.max(
  1,
  Math.min(
    testFiles.length,
    Number(jobsArg >= 0 ? process.argv[jobsArg + 1] : process.env.TIDEWELL_E2E_JOBS || availableParallelism()) || 1,
  ),
);
if (!worker && jobs > 1) {
  // The parent hands out the files and prints each file's lines once it is done; a worker that dies fails its file.
  console.log(`browser tests (${jobs} workers)`);
  const queue = [...testFiles];
  const all = [];
  await Promise.all(
    Array.from(
      { length: jobs },
      () =>
        new Promise((done) => {
          const child = fork(fileURLToPath(import.meta.url), ["--worker"], {
            stdio: ["ignore", "inherit", "inherit", "ipc"],
          });
          let current = null;
          const next = () => {
            current = queue.shift() ?? null;
            child.send(current ? { file: current } : { done: true });
          };
          child.on("message", (m) => {
            if (m.ready) return next();
            process.stdout.write(m.lines.join("\n") + "\n");
            all.push(...m.results);
            next();
          });
          child.on("exit", (code) => {
            if (current)
              all.push({ name: `${current}: the worker ended (${code})`, ok: false, error: "worker exited" });
            else if (code !== 0)
              all.push({ name: `a worker ended (${code}) before its first file`, ok: false, error: "worker exited" });
            done();
          });
        }),
    ),
  );
  // Files no worker was left to run fail too.
  for (const file of queue) all.push({ name: `${file}: not run`, ok: false, error: "no worker left" });
  finish(all);
}

const backendBin =
  process.env.TIDEWELL_BACKEND_BIN ??
  ["ci", "default"]
    .map((p) => resolve(uiDir, "..", "build", p, "tidewell-backend"))
    .filter((f) => existsSync(f))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)[0];
if (!backendBin)
  throw new Error("no tidewell-backend program: build it (cmake --build --preset ci --target tidewell-backend)");

const site = await startStatic(distDir);
const backend = await startBackend();
const real = await startRealBackend(backendBin, site.url);
const model = await startFakeModel();
const realAi = await startRealBackend(backendBin, site.url, { url: model.url, name: "fake-model" });
const results = [];

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function waitFor(fn, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// One fresh browser profile per test; `host` false leaves the shell out (a plain browser page). `shell` is an
// optional init script run after the fake shell (scripted answers through window.__E2E_SHELL__.handle). `lang` is the
// browser's LANG: "zh_CN.UTF-8" makes its fonts those of a Chinese desktop (fontconfig prefers the CJK faces). `api`
// is the backend the page and its account proxy reach: the fake one unless given (`real`).
async function withPage(
  {
    label = "main",
    host = true,
    storage = {},
    colorScheme = "dark",
    viewport = { width: 400, height: 300 },
    shell = "",
    lang,
    api = backend,
  },
  body,
) {
  const profile = mkdtempSync(join(tmpdir(), "tidewell-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    // Headless Chromium hides scrollbars; the program's engine lays them out (4 px, the page's own style), and
    // they take room from what they scroll.
    ignoreDefaultArgs: ["--hide-scrollbars"],
    viewport,
    colorScheme,
    ...(lang ? { env: { ...process.env, LANG: lang } } : {}),
  });
  const errors = [];
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.on("pageerror", (e) => errors.push(e));
    await page.addInitScript(
      ({ entries }) => {
        if (sessionStorage.getItem("__e2e_seeded")) return;
        sessionStorage.setItem("__e2e_seeded", "1");
        for (const [k, v] of entries) localStorage.setItem(k, v);
      },
      { entries: Object.entries(storage) },
    );
    // On the context, so that every page opened in it (the ticker window's too) has the shell.
    if (host) {
      const areas = fakeAreas.join("\n");
      await context.addInitScript(
        `${fakeShell}(${JSON.stringify({ label, apiBase: api.apiBase })});\n${areas}\n${shell}`,
      );
    }
    await body(page, errors);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

async function test(name, fn) {
  const started = Date.now();
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`  ok   ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    results.push({ name, ok: false, error: String(error?.stack ?? error) });
    console.log(`  FAIL ${name}\n       ${String(error?.message ?? error)}`);
  }
}

const calls = (page) => page.evaluate(() => window.__E2E_CALLS__);
// From now on, what the page (and the fake shell's account proxy) sends to a real backend (`on`: real unless
// given), recorded as the fake backend records it: [{method, path, query, authorization, body}].
function apiLog(page, on = real) {
  const log = [];
  page.on("request", (r) => {
    if (!r.url().startsWith(on.apiBase)) return;
    let body = null;
    try {
      body = r.postDataJSON();
    } catch {
      body = r.postData();
    }
    const url = new URL(r.url());
    log.push({
      method: r.method(),
      path: url.pathname,
      query: url.search,
      authorization: r.headers().authorization ?? null,
      body,
    });
  });
  return log;
}
const nowS = Math.floor(Date.now() / 1000);
const signedInStorage = {
  tidewell_auth_v1: JSON.stringify({
    expires_at: nowS + 86400,
    token_type: "bearer",
    user: { id: "u-e2e", phone: "13800001111" },
  }),
  __e2e_secrets: JSON.stringify({ "tidewell_auth_v1.access_token": "tok-e2e" }),
  tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 80 }),
};

// What the page keeps for a session the real backend gave (the reply of a sign-in or a registration).
const sessionStorageOf = (reply) => ({
  tidewell_auth_v1: JSON.stringify({ expires_at: reply.session.expires_at, token_type: "bearer", user: reply.user }),
  __e2e_secrets: JSON.stringify({ "tidewell_auth_v1.access_token": reply.session.access_token }),
  tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 80 }),
});

let phones = 0;
// A new user of the real backend (`on`: real unless given), registered as a user would be, whose cloud list holds
// `codes` (none: never saved): its sign-in reply and token, the page's storage for its session, the key of its
// cached cloud list in the page, and a reader of its list as the backend has it.
async function cloudUser(codes = [], on = real) {
  const reply = await on.register(`1360000${String(++phones).padStart(4, "0")}`, "secret1");
  const token = reply.session.access_token;
  if (codes.length) {
    const put = await on.call("PUT", "/watchlist", { codes, updated_at: null, schema_version: 2 }, token);
    assert(put.status === 200, `seeding the cloud list: ${put.status} ${JSON.stringify(put.body)}`);
  }
  const cloud = async () => (await on.call("GET", "/watchlist", undefined, token)).body;
  const key = `tidewell_watchlist_cloud_v1:${encodeURIComponent(reply.user.id)}`;
  return { reply, token, storage: sessionStorageOf(reply), cloud, key };
}

const ctx = {
  test,
  withPage,
  calls,
  apiLog,
  waitFor,
  assert,
  site,
  backend,
  real,
  realAi,
  model,
  outDir,
  signedInStorage,
  sessionStorageOf,
  cloudUser,
  join,
  nowS,
};
async function runFile(file) {
  const mod = await import(join(here, "tests", file));
  // What one area scripts into the fake backend never reaches the next one.
  for (const key of Object.keys(backend.state.data)) delete backend.state.data[key];
  await mod.default(ctx);
}

async function closeServers() {
  await site.close();
  await backend.close();
  await real.close();
  await realAi.close();
  await model.close();
}

if (worker) {
  // One file at a time from the parent; its lines and results go back when it is done.
  const lines = [];
  console.log = (...args) => lines.push(args.join(" "));
  const files = [];
  let wake = () => {};
  process.on("message", (m) => {
    files.push(m);
    wake();
  });
  const nextFile = async () => {
    while (!files.length) await new Promise((r) => (wake = r));
    return files.shift();
  };
  process.send({ ready: true });
  for (let m = await nextFile(); !m.done; m = await nextFile()) {
    lines.length = 0;
    const first = results.length;
    lines.push(`${m.file}:`);
    await runFile(m.file);
    process.send({ lines: [...lines], results: results.slice(first) });
  }
  await closeServers();
  process.disconnect();
  process.exit(0);
}

console.log("browser tests");
for (const file of [...testFiles].sort()) await runFile(file);
await closeServers();
finish(results);
