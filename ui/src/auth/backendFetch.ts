// The other backend calls of a signed-in window: a relative API path with the session's bearer, sent through the
// native proxy for the watchlist route inside the host and by fetch otherwise; a 401 is reported with its body.
import type { authRequest, Unchecked } from "../shell/program";

export interface ProxyReply {
  status: number;
  body: unknown;
}

export interface BackendFetchDeps {
  ready(): Promise<void>;
  // The current session's access token.
  bearer(): string | null;
  authRequest: Unchecked<typeof authRequest>;
  fetch: (input: string, init?: RequestInit) => Promise<Response>;
  inHost: () => boolean;
  apiBase: () => string;
  unauthorized(token: string, body: unknown): void;
}

export type AuthenticatedFetch = (path: string, init?: RequestInit, token?: string | null) => Promise<Response>;

export function createBackendFetch(deps: BackendFetchDeps): AuthenticatedFetch {
  return async function authenticatedFetch(path, init = {}, token) {
    if (typeof path !== "string" || !path.startsWith("/") || path.startsWith("//"))
      throw new TypeError("authenticatedFetch only accepts relative API paths beginning with /");
    await deps.ready();
    const bearer = token || deps.bearer() || null;
    const headers = new Headers(init.headers);
    if (bearer) headers.set("Authorization", `Bearer ${bearer}`);
    const method = (init.method ?? "GET").toUpperCase();

    let response: Response;
    if (deps.inHost() && path === "/watchlist" && (method === "GET" || method === "PUT")) {
      let body: unknown = {};
      if (init.body !== undefined && init.body !== null) {
        if (typeof init.body !== "string")
          throw new TypeError(`native ${method} ${path} only accepts a JSON string body`);
        try {
          body = JSON.parse(init.body);
        } catch {
          throw new TypeError(`native ${method} ${path} received invalid JSON`);
        }
      }
      const reply = (await deps.authRequest({ args: { path, method, body, accessToken: bearer } })) as ProxyReply;
      const noBody = reply.status === 204 || reply.status === 205 || reply.status === 304;
      response = new Response(noBody ? null : JSON.stringify(reply.body ?? null), {
        status: reply.status,
        headers: { "Content-Type": "application/json" },
      });
    } else {
      response = await deps.fetch(`${deps.apiBase()}${path}`, { ...init, headers });
    }
    if (bearer && response.status === 401) {
      let body: unknown = null;
      try {
        body = await response.clone().json();
      } catch {
        body = null;
      }
      deps.unauthorized(bearer, body);
    }
    return response;
  };
}
