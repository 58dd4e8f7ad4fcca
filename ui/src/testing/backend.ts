// A backend port for the API objects' tests: the token the test sets (a session's, or null when signed out) and the
// fetch it gives, called with the path, the request and the token as the account client's would be.
import type { BackendPort } from "../core/backendReply";

export interface FakeBackend<F> {
  token: string | null;
  fetch: F;
  port: BackendPort;
}

export function fakeBackend<F extends (path: string, init?: RequestInit, token?: string | null) => Promise<Response>>(
  fetch: F,
): FakeBackend<F> {
  const backend: FakeBackend<F> = {
    token: "tok" as string | null,
    fetch,
    port: {
      getAccessToken: () => backend.token,
      authenticatedFetch: (path: string, init?: RequestInit, token?: string | null) => fetch(path, init, token),
    },
  };
  return backend;
}
