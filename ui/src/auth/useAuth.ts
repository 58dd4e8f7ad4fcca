// The account state for views, and the account operations with their usage events.
import { useEffect, useMemo, useState } from "react";
import { useProvidedServices } from "../core/servicesContext";
import { loginFailReason, type AuthClient, type AuthSession, type AuthUser } from "./authClient";

type Track = (event: string, props?: Record<string, unknown>) => void;

export interface AuthState {
  session: AuthSession | null;
  user: AuthUser | null;
  loading: boolean;
}

// The client given, else the services provider's.
export function useAuthClient(given?: AuthClient): AuthClient {
  const provided = useProvidedServices()?.auth;
  const client = given ?? provided;
  if (!client) throw new Error("[auth] an account client must be given or provided by a <ServicesProvider>");
  return client;
}

// The account state of the client given (else the provider's), its usage events to `track` (else the provider's
// analytics).
export function useAuth(given?: AuthClient, trackGiven?: Track) {
  const client = useAuthClient(given);
  const analytics = useProvidedServices()?.analytics;
  const track: Track | undefined = trackGiven ?? analytics?.trackEvent;
  if (!track) throw new Error("[auth] analytics must be given or provided by a <ServicesProvider>");
  const [state, setState] = useState<AuthState>({ session: null, user: null, loading: true });

  useEffect(() => {
    let live = true;
    const apply = (session: AuthSession | null) => {
      if (live) setState({ session, user: session?.user ?? null, loading: false });
    };
    void client.getSession().then(({ data }) => apply(data.session));
    const { data } = client.onAuthStateChange((_event, session) => apply(session));
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, [client]);

  const operations = useMemo(
    () => ({
      async signUp(phone: string, code: string, password: string) {
        const result = await client.signUp(phone, code, password);
        if (result.data.session) track("register", { method: "sms" });
        return result;
      },
      async signIn(phone: string, password: string) {
        const result = await client.signIn(phone, password);
        if (result.error) track("login_fail", { method: "password", reason: loginFailReason(result.error) });
        else track("login", { method: "password" });
        return result;
      },
      async loginBySms(phone: string, code: string) {
        const result = await client.loginBySms(phone, code);
        if (result.error) track("login_fail", { method: "sms", reason: loginFailReason(result.error) });
        else track("login", { method: "sms" });
        return result;
      },
      sendSmsCode: client.sendSmsCode,
      resetPassword: client.resetPassword,
      bindPhone: client.bindPhone,
      async signOut() {
        track("logout");
        return client.signOut();
      },
    }),
    [client, track],
  );

  return { ...state, ...operations };
}
