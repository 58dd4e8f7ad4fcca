// The folders of the interface in layers: a file imports only from its own folder or from a lower layer, and no
// files import each other in a circle. The one circle allowed is the chart port's: the port loads its adapter on
// demand and the adapter imports the port's types. Timers are started only by the poller and the timer set. The
// account client and analytics are built once per window by the frame and handed down, never module singletons.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Lowest first. Folders in one layer do not import each other.
const LAYERS: readonly (readonly string[])[] = [
  ["shell"],
  ["core"],
  ["auth", "market", "testing", "bridgeChecks"],
  ["watchlist", "messages", "legal"],
  ["alerts", "watchlist-view", "account", "update", "nav", "search", "detail", "desktop"],
  ["ai", "skins", "ticker"],
  ["feeds"],
  ["app"],
  ["main"],
];

// Type imports that close a circle on purpose: "from -> to", paths under src.
const ALLOWED_TYPE_CIRCLES = new Set(["detail/klineChart.ts -> detail/chart.ts"]);

interface Import {
  from: string;
  to: string;
  typeOnly: boolean;
}

const ROOT = resolve(__dirname);
const SOURCE = /\.(ts|tsx)$/;
const TEST = /\.test\.tsx?$/;
const IMPORT =
  /(?:^|[\s;])(?:import|export)\s+(type\s+)?(?:[^"'`;]*?\sfrom\s+)?["'](\.[^"']+)["']|import\(\s*["'](\.[^"']+)["']\s*\)/g;

function sourceFiles(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sourceFiles(path, out);
    else if (SOURCE.test(name) && !TEST.test(name)) out.push(relative(ROOT, path));
  }
  return out;
}

function resolveImport(from: string, spec: string, known: Set<string>): string | null {
  const base = relative(ROOT, resolve(ROOT, dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

function importsOf(files: readonly string[], read: (file: string) => string): Import[] {
  const known = new Set(files);
  const out: Import[] = [];
  for (const from of files) {
    for (const m of read(from).matchAll(IMPORT)) {
      const to = resolveImport(from, m[2] ?? m[3], known);
      if (to) out.push({ from, to, typeOnly: m[1] !== undefined });
    }
  }
  return out;
}

const folderOf = (file: string) => file.split("/")[0].replace(SOURCE, "");

// The imports that leave their folder for one that is not lower; a folder missing from the layers is reported too.
function backImports(imports: readonly Import[], layers: readonly (readonly string[])[]): string[] {
  const layer = new Map(layers.flatMap((folders, i) => folders.map((f) => [f, i] as const)));
  const bad: string[] = [];
  for (const { from, to } of imports) {
    const a = folderOf(from);
    const b = folderOf(to);
    if (a === b) continue;
    const la = layer.get(a);
    const lb = layer.get(b);
    if (la === undefined || lb === undefined) bad.push(`${from} -> ${to} (${la === undefined ? a : b} has no layer)`);
    else if (lb >= la) bad.push(`${from} -> ${to}`);
  }
  return bad;
}

// The files of every circle of imports (strongly connected components of more than one file).
function circles(imports: readonly Import[]): string[][] {
  const next = new Map<string, string[]>();
  for (const { from, to } of imports) next.set(from, [...(next.get(from) ?? []), to]);
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  let counter = 0;
  const visit = (v: string) => {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    onStack.add(v);
    for (const w of next.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const component: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || (next.get(v) ?? []).includes(v)) found.push(component.sort());
    }
  };
  for (const v of next.keys()) if (!index.has(v)) visit(v);
  return found;
}

// The files that start timers themselves; every other file goes through them.
const TIMER_HOMES = new Set(["core/poller.ts", "core/timers.ts"]);
// The global timer functions under any name they are reached by (window.setTimeout, a typeof), comments included.
const BARE_TIMER = /\bset(?:Timeout|Interval)\b/g;

// "file:line" of every bare timer outside the homes.
function bareTimers(
  files: readonly string[],
  read: (file: string) => string,
  homes: ReadonlySet<string> = TIMER_HOMES,
): string[] {
  const found: string[] = [];
  for (const file of files) {
    if (homes.has(file)) continue;
    const text = read(file);
    for (const m of text.matchAll(BARE_TIMER)) found.push(`${file}:${text.slice(0, m.index).split("\n").length}`);
  }
  return found;
}

// What the account client and analytics offer; a module that imports one of these names reads a singleton.
const SINGLETON_NAMES = new Set([
  "authClient",
  "authenticatedFetch",
  "getAccessToken",
  "getUserId",
  "onAuthStateChange",
  "analytics",
  "trackEvent",
  "trackOncePerSession",
  "trackWatchlistAdd",
  "setAnalyticsPage",
  "startAnalytics",
  "flushAnalytics",
  "listenForwardedEvents",
]);
// The factories of the window's client and analytics: only the frame's services call them.
const WINDOW_FACTORIES = /\bcreateBrowser(?:AuthClient|Analytics)\b/g;
const FACTORY_HOME = "app/compositionRoot.ts";
const NAMED_IMPORT = /(?:^|[\s;])(?:import|export)\s+(type\s+)?\{([^}]*)\}\s*from\s*["'][^"']+["']/g;
// A client or analytics built when its module loads: a top-level binding to a call of a factory.
const MODULE_LEVEL_BUILD =
  /^(?:export\s+)?(?:const|let|var)\s+[^=\n]+=\s*create(?:Browser)?(?:AuthClient|Analytics)\(/gm;

// "file:line name" of every import of a singleton's name, every call of a window factory outside the frame's
// services, and every client or analytics built at module level.
function singletons(files: readonly string[], read: (file: string) => string): string[] {
  const found: string[] = [];
  for (const file of files) {
    const text = read(file);
    const at = (index: number, what: string) =>
      found.push(`${file}:${text.slice(0, index).split("\n").length} ${what}`);
    for (const m of text.matchAll(NAMED_IMPORT)) {
      if (m[1]) continue;
      const start = m.index + m[0].length - m[0].trimStart().length;
      for (const part of m[2].split(",")) {
        const name = part.trim().split(/\s+as\s+/)[0];
        if (!name.startsWith("type ") && SINGLETON_NAMES.has(name)) at(start, name);
      }
    }
    if (file !== FACTORY_HOME)
      for (const m of text.matchAll(WINDOW_FACTORIES))
        if (!/^\s*export\s/.test(lineOf(text, m.index))) at(m.index, m[0]);
    for (const m of text.matchAll(MODULE_LEVEL_BUILD)) at(m.index, "built at module level");
  }
  return found;
}

const lineOf = (text: string, index: number) =>
  text.slice(text.lastIndexOf("\n", index - 1) + 1, text.indexOf("\n", index) >>> 0 || undefined);

describe("interface layers", () => {
  const files = sourceFiles(ROOT);
  const imports = importsOf(files, (file) => readFileSync(join(ROOT, file), "utf8"));

  it("reads the tree's imports", () => {
    // A reader that found nothing would pass every check below.
    expect(imports.length).toBeGreaterThan(200);
    expect(imports).toContainEqual({ from: "detail/klineChart.ts", to: "detail/chart.ts", typeOnly: true });
  });

  it("has no import that runs back up or sideways across folders", () => {
    expect(backImports(imports, LAYERS)).toEqual([]);
  });

  it("has no circle of imports but the chart port's", () => {
    const kept = imports.filter((i) => !(i.typeOnly && ALLOWED_TYPE_CIRCLES.has(`${i.from} -> ${i.to}`)));
    expect(circles(kept)).toEqual([]);
  });

  it("starts timers only in the poller and the timer set", () => {
    const read = (file: string) => readFileSync(join(ROOT, file), "utf8");
    expect(bareTimers(files, read)).toEqual([]);
    // The homes are read like every other file: without their leave they are found.
    expect(bareTimers([...TIMER_HOMES], read, new Set()).length).toBeGreaterThan(2);
  });

  it("reads the account client and analytics from what the frame hands down, not from module singletons", () => {
    const read = (file: string) => readFileSync(join(ROOT, file), "utf8");
    expect(singletons(files, read)).toEqual([]);
    // The frame's services are read like every other file: they call both factories.
    expect(read(FACTORY_HOME).match(WINDOW_FACTORIES)?.length).toBeGreaterThan(1);
  });

  it("the singleton check finds imports of the singletons' names, stray factory calls and module-level builds", () => {
    const tree: Record<string, string> = {
      "ai/a.ts": 'import { authenticatedFetch, getAccessToken as token } from "../auth/client";',
      "app/b.tsx": 'import {\n  listenForwardedEvents,\n  trackEvent,\n} from "../core/analytics";',
      "auth/c.ts": "export const authClient = createAuthClient({ storage });",
      "core/d.ts": "const analytics = createBrowserAnalytics(account);",
      "feeds/e.ts": 'const auth = createBrowserAuthClient();\nexport { trackOncePerSession } from "../core/analytics";',
      "app/compositionRoot.ts": "export function createServices() {\n  const auth = createBrowserAuthClient();\n}",
      "auth/client.ts": "export const createBrowserAuthClient = (): AuthClient =>\n  createAuthClient({ storage });",
      "alerts/f.ts":
        'import type { authClient } from "../auth/client";\nimport { type analytics, useAnalytics } from "../core/analytics";\nconst { trackEvent } = useAnalytics();\nfunction g() { const c = createAuthClient(deps); }',
    };
    expect(singletons(Object.keys(tree), (file) => tree[file])).toEqual([
      "ai/a.ts:1 authenticatedFetch",
      "ai/a.ts:1 getAccessToken",
      "app/b.tsx:1 listenForwardedEvents",
      "app/b.tsx:1 trackEvent",
      "auth/c.ts:1 built at module level",
      "core/d.ts:1 createBrowserAnalytics",
      "core/d.ts:1 built at module level",
      "feeds/e.ts:2 trackOncePerSession",
      "feeds/e.ts:1 createBrowserAuthClient",
      "feeds/e.ts:1 built at module level",
    ]);
  });

  it("the checks catch what they are for", () => {
    const read = (sources: Record<string, string>) => (file: string) => sources[file] ?? "";
    const tree = {
      "core/a.ts": 'import { b } from "../feeds/b";\nexport type { C } from "./c";',
      "core/c.ts": 'import type { A } from "./a";',
      "feeds/b.ts": 'import {\n  a,\n} from "../core/a";\nconst lazy = () => import("../shell/d");',
      "shell/d.ts": "",
      "stray/e.ts": 'import "../shell/d";',
    };
    const found = importsOf(Object.keys(tree), read(tree));
    expect(found).toEqual([
      { from: "core/a.ts", to: "feeds/b.ts", typeOnly: false },
      { from: "core/a.ts", to: "core/c.ts", typeOnly: true },
      { from: "core/c.ts", to: "core/a.ts", typeOnly: true },
      { from: "feeds/b.ts", to: "core/a.ts", typeOnly: false },
      { from: "feeds/b.ts", to: "shell/d.ts", typeOnly: false },
      { from: "stray/e.ts", to: "shell/d.ts", typeOnly: false },
    ]);
    expect(backImports(found, [["shell"], ["core"], ["feeds"]])).toEqual([
      "core/a.ts -> feeds/b.ts",
      "stray/e.ts -> shell/d.ts (stray has no layer)",
    ]);
    expect(circles(found)).toEqual([["core/a.ts", "core/c.ts", "feeds/b.ts"]]);
  });

  it("the timer check finds every way of reaching the global timers and nothing else", () => {
    const tree: Record<string, string> = {
      "core/timers.ts": "const id = setTimeout(fn, ms);",
      "feeds/a.ts": "const t = window.setTimeout(run, 5);\nclearTimeout(t);",
      "app/b.tsx": "let handle: ReturnType<typeof setInterval>;\n\nhandle = globalThis.setInterval(tick, 1000);",
      "app/c.ts": 'const { setTimeout: later } = window;\nwindow["setInterval"](f, 1);',
      "alerts/d.ts": "resetTimeout(); const setTimeoutLike = 1; timers.timeout(run, 0); clearInterval(x);",
    };
    expect(bareTimers(Object.keys(tree), (file) => tree[file])).toEqual([
      "feeds/a.ts:1",
      "app/b.tsx:1",
      "app/b.tsx:3",
      "app/c.ts:1",
      "app/c.ts:2",
    ]);
  });
});
