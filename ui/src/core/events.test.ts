import { describe, expect, expectTypeOf, it } from "vitest";
import { createEventBus, type EventBus } from "./eventBus";
import type { AppEvents, TriggeredAlertBatch } from "./events";

describe("the bus typed by the event map", () => {
  it("is the app's map unless told otherwise", () => {
    expectTypeOf(createEventBus()).toEqualTypeOf<EventBus<AppEvents>>();
  });

  it("hands each subscriber the payload type of its event and refuses names and payloads outside the map", () => {
    const bus = createEventBus();
    const seen: unknown[] = [];
    bus.subscribe("alert.triggered-batch", (p) => {
      expectTypeOf(p).toEqualTypeOf<TriggeredAlertBatch>();
      seen.push(p.eventKey);
    });
    bus.once("updater.update-available", (p) => {
      expectTypeOf(p).toEqualTypeOf<{ version: string }>();
      seen.push(p.version);
    });
    bus.publish("alert.triggered-batch", { userId: "u1", eventKey: "k1", items: [] });
    bus.publish("updater.update-available", { version: "1.9.0" });
    bus.publish("updater.update-available", { version: "2.0.0" });
    expect(seen).toEqual(["k1", "1.9.0"]);

    // A name that is not an event, a payload of another event, a count of a name that is not an event.
    // @ts-expect-error not an event's name
    bus.subscribe("alert.trigered", () => undefined);
    // @ts-expect-error the payload of another event
    bus.publish("alert.re-enabled", { version: "1.9.0" });
    // @ts-expect-error not an event's name
    expect(bus.subscriberCount("market.quotes-updated")).toBe(0);
  });
});
