import { useCallback } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { render } from "../testing/render";
import { createEventBus, type EventBus } from "./eventBus";
import { EventBusProvider, useEventBus, useEventSubscription } from "./EventBusProvider";

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function Listener({ onEvent, grab }: { onEvent: (p: unknown) => void; grab?: (bus: EventBus) => void }) {
  const bus = useEventBus();
  grab?.(bus);
  const handler = useCallback((p: unknown) => onEvent(p), [onEvent]);
  useEventSubscription("alert.re-enabled", handler);
  return null;
}

it("subscribes while mounted on the given bus, which it never clears", async () => {
  const bus = createEventBus();
  const onEvent = vi.fn();
  const r = await render(
    <EventBusProvider bus={bus}>
      <Listener onEvent={onEvent} />
    </EventBusProvider>,
  );
  bus.subscribe("auth.signed-in", () => undefined);
  bus.publish("alert.re-enabled", { ruleId: "1" });
  await r.unmount();
  bus.publish("alert.re-enabled", { ruleId: "2" });
  expect(onEvent.mock.calls).toEqual([[{ ruleId: "1" }]]);
  expect(bus.subscriberCount("auth.signed-in")).toBe(1);
});

it("without a bus owns one and clears it on unmount; outside a provider the hook throws", async () => {
  let own: EventBus | undefined;
  const r = await render(
    <EventBusProvider>
      <Listener onEvent={() => undefined} grab={(b) => (own = b)} />
    </EventBusProvider>,
  );
  own!.subscribe("auth.signed-out", () => undefined);
  await r.unmount();
  expect(own!.subscriberCount("auth.signed-out")).toBe(0);

  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const Bare = () => {
    useEventBus();
    return null;
  };
  let caught: unknown;
  const { createRoot } = await import("react-dom/client");
  const { act } = await import("react");
  const root = createRoot(document.createElement("div"), { onUncaughtError: (e) => (caught = e) });
  try {
    await act(async () => root.render(<Bare />));
  } catch (e) {
    caught ??= e;
  }
  expect(String(caught)).toContain("[event-bus] useEventBus must be called inside <EventBusProvider>");
});
