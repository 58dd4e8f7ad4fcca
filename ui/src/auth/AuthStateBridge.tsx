// Repeats the account state on the window's bus as "auth.signed-in" / "auth.signed-out".
import { useEffect } from "react";
import { useEventBus } from "../core/EventBusProvider";
import { useAuthClient } from "./useAuth";
import type { AuthClient, AuthSession } from "./authClient";

// The client given, else the services provider's.
export function AuthStateBridge({ client: given }: { client?: AuthClient }) {
  const bus = useEventBus();
  const client = useAuthClient(given);
  useEffect(() => {
    let live = true;
    const publish = (session: AuthSession | null) => {
      if (!live) return;
      if (session?.user) bus.publish("auth.signed-in", { userId: session.user.id, email: session.user.email ?? "" });
      else bus.publish("auth.signed-out", { userId: "" });
    };
    let unsubscribe: (() => void) | undefined;
    void client.getSession().then(({ data }) => {
      publish(data.session);
      if (!live) return;
      unsubscribe = client.onAuthStateChange((_event, session) => publish(session)).data.subscription.unsubscribe;
    });
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, [bus, client]);
  return null;
}
