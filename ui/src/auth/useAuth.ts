// The account state for views, and the account operations with their usage events.
import { useEffect, useMemo, useState } from "react";
import { trackEvent as defaultTrack } from "../core/analytics";
import { authClient as defaultClient } from "./client";
import { loginFailReason, type AuthClient, type AuthSession, type AuthUser } from "./authClient";

type Track = (event: string, props?: Record<string, unknown>) => void;

export interface AuthState {
  session: AuthSession | null;
  user: AuthUser | null;
  loading: boolean;
}

export function useAuth(client: AuthClient = defaultClient, track: Track = defaultTrack) {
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
