// Minimal rendering helpers for component and hook tests.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  root: Root;
  rerender(node: ReactNode): Promise<void>;
  unmount(): Promise<void>;
}

export async function render(node: ReactNode): Promise<Rendered> {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(node));
  return {
    container,
    root,
    rerender: async (next) => act(async () => root.render(next)),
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
