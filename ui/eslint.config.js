// The interface's lint: the TypeScript rules, the rules of hooks with complete effect dependencies, and the design's
// ban on bare timers outside core/ (its poller and timer set are the only homes of timers). The layers and the
// timer homes are also held by src/layers.test.ts.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const TIMERS = ["setTimeout", "setInterval", "requestAnimationFrame"];
const timerMessage = "Timers belong to a core/poller or a timer set (core/timers).";

// The bare timers, called by name or reached through window or globalThis.
const bareTimers = (names) => ({
  "no-restricted-globals": ["error", ...names.map((name) => ({ name, message: timerMessage }))],
  "no-restricted-properties": [
    "error",
    ...["window", "globalThis", "self"].flatMap((object) =>
      names.map((property) => ({ object, property, message: timerMessage })),
    ),
  ],
});

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.browser } },
    rules: {
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true },
      ],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "bench/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  // The product's sources start no timer of their own; tests and their helpers may wait on the clock.
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/core/**", "src/**/*.test.{ts,tsx}"],
    rules: bareTimers(TIMERS),
  },
  // Work on the next display frame, cancelled with its owner (the chart's controller, or the effect that asked),
  // for which a timer set has no frame callback.
  {
    files: [
      "src/detail/chartController.ts",
      "src/ai/AiPanel.tsx",
      "src/app/MotionLayer.tsx",
      "src/update/UpdateToast.tsx",
      "src/messages/MessageCenter.tsx",
      "src/alerts/AlertsPanel.tsx",
    ],
    rules: bareTimers(TIMERS.filter((name) => name !== "requestAnimationFrame")),
  },
  // The browser tests, the benchmarks' scripts and the build's configuration run under Node.
  {
    files: ["e2e/**/*.{js,mjs}", "bench/**/*.mjs", "*.{js,mjs,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
