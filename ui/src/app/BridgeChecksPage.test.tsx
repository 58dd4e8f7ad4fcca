import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import { fakeHost, useFakeHost } from "../shell/fake";
import { BridgeChecksPage } from "./BridgeChecksPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
  fakeHost.reset();
});

it("shows the bridge answering", async () => {
  useFakeHost("main");
  fakeHost.handle("plugin:app|version", () => "1.8.6");
  fakeHost.handle("fetch_quotes", () => {
    throw "invalid args `codes` for command `fetch_quotes`: command fetch_quotes missing required key codes";
  });
  const container = document.createElement("div");
  document.body.append(container);
  await act(async () => {
    createRoot(container).render(<BridgeChecksPage />);
  });
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
  const rows = [...container.querySelectorAll("li")].map((li) => [li.className, li.textContent]);
  expect(rows).toEqual([
    ["ok", "hostmain on fake, shell 0.0.0"],
    ["ok", "plugin:app|version1.8.6"],
    [
      "ok",
      "fetch_quotesinvalid args `codes` for command `fetch_quotes`: command fetch_quotes missing required key codes",
    ],
  ]);
});
