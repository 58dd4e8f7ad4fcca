// Minimal rendering helpers for component and hook tests. The tree is rendered under a services provider that gives
// a recording analytics (a provider of the test's own inside replaces it).
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ServicesProvider } from "../core/servicesContext";
import { recordingAnalytics, type RecordingAnalytics } from "./analytics";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  root: Root;
  rerender(node: ReactNode): Promise<void>;
  unmount(): Promise<void>;
  analytics: RecordingAnalytics;
}

export async function render(node: ReactNode, analytics = recordingAnalytics()): Promise<Rendered> {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  const services = { analytics };
  const under = (n: ReactNode) => <ServicesProvider services={services}>{n}</ServicesProvider>;
  await act(async () => root.render(under(node)));
  return {
    container,
    root,
    analytics,
    rerender: async (next) => act(async () => root.render(under(next))),
    unmount: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

// Renders a hook; `current` always holds its latest result.
export async function renderHook<P, R>(hook: (props: P) => R, props: P) {
  const result = { current: undefined as unknown as R };
  function Probe({ p }: { p: P }) {
    result.current = hook(p);
    return null;
  }
  const rendered = await render(<Probe p={props} />);
  return {
    result,
    analytics: rendered.analytics,
    rerender: (next: P) => rendered.rerender(<Probe p={next} />),
    unmount: rendered.unmount,
  };
}

// Lets pending promises and React updates settle.
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

export async function click(el: Element | null): Promise<void> {
  if (!el) throw new Error("nothing to click");
  await act(async () => {
    (el as HTMLElement).dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}
