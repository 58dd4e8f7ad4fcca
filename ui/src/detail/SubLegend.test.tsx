import { describe, expect, it } from "vitest";
import { render } from "../testing/render";
import { SubLegend } from "./SubLegend";

const legend = {
  params: "(5,10)",
  values: [
    { label: "量", value: "1.2亿" },
    { label: "MA5", value: "5.7万" },
    { label: "MA10", value: "272.5万" },
  ],
};
const CUTS = ["params", "name", "labels", "third", "second"];

// The legend's width as drawn: name 20 px, parameters 30, the labels 40 together, each value 40; what a cut hides
// takes no room.
function lay(el: HTMLElement, client: number) {
  Object.defineProperty(el, "clientWidth", { configurable: true, get: () => client });
  Object.defineProperty(el, "scrollWidth", {
    configurable: true,
    get: () => {
      const cut = (c: string) => el.hasAttribute(`data-cut-${c}`);
      return (
        (cut("name") ? 0 : 20) +
        (cut("params") ? 0 : 30) +
        (cut("labels") ? 0 : 40) +
        40 * (3 - (cut("third") ? 1 : 0) - (cut("second") ? 1 : 0))
      );
    },
  });
}

describe("sub legend", () => {
  it.each([
    [220, []],
    [190, ["params"]],
    [170, ["params", "name"]],
    [150, ["params", "name", "labels"]],
    [90, ["params", "name", "labels", "third"]],
    [10, CUTS],
  ])("at %i px cuts %j", async (width, cuts) => {
    const r = await render(<SubLegend name="VOL" legend={legend} />);
    const el = r.container.querySelector<HTMLElement>(".sub-legend")!;
    lay(el, width);
    // A new value lays the legend out again.
    await r.rerender(
      <SubLegend
        name="VOL"
        legend={{ ...legend, values: legend.values.map((v) => ({ ...v, value: `${v.value} ` })) }}
      />,
    );
    expect(CUTS.filter((c) => el.hasAttribute(`data-cut-${c}`))).toEqual(cuts);
    expect(el.textContent).toContain("MA10");
  });
});
