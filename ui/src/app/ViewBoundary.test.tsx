// A view's render error stays inside its boundary: the failure line in its place, the rest of the window unchanged.
import { afterEach, expect, it, vi } from "vitest";
import { render } from "../testing/render";
import { VIEW_FAILURES, ViewBoundary } from "./ViewBoundary";

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function Summary({ value }: { value: unknown }) {
  // An object as a child is the render error a malformed record used to cause.
  return <p className="summary">{value as string}</p>;
}

it("shows the view's failure line in place of a view that throws, keeps its neighbours, and tries again when mounted afresh", async () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const page = (value: unknown, key: string) => (
    <div>
      <nav className="rail">rail</nav>
      <ViewBoundary view="ai" key={key}>
        <Summary value={value} />
      </ViewBoundary>
      <ViewBoundary view="market">
        <p className="market">行情</p>
      </ViewBoundary>
    </div>
  );
  const r = await render(page({ text: "对象摘要" }, "u1"));
  expect(document.querySelector('[role="alert"]')!.textContent).toBe(VIEW_FAILURES.ai);
  expect(document.querySelector(".rail")!.textContent).toBe("rail");
  expect(document.querySelector(".market")!.textContent).toBe("行情");
  expect(logged.mock.calls.some((c) => String(c[0]).startsWith("[app] ai view failed:"))).toBe(true);

  await r.rerender(page("好的摘要", "u1"));
  expect(document.querySelector(".summary")).toBeNull();
  await r.rerender(page("好的摘要", "u2"));
  expect(document.querySelector(".summary")!.textContent).toBe("好的摘要");
  expect(document.querySelector('[role="alert"]')).toBeNull();
});
