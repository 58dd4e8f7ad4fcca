// The window's account client over the browser, the shell's secret store and its native proxy. Built once per
// window at boot (`app/compositionRoot.ts`); the API objects take it as their bearer fetch, views reach it through the
// services provider.
import { isInHost } from "../shell";
import { authRequest } from "../shell/program";
import { deleteSecret, getSecret, setSecret } from "../shell/secret";
import { apiBaseUrl } from "./apiBase";
import { createAuthClient, type AuthClient } from "./authClient";
import { pageStorage } from "../core/pageStorage";

export const createBrowserAuthClient = (): AuthClient =>
  createAuthClient({
    storage: pageStorage,
    secrets: { get: getSecret, set: setSecret, delete: deleteSecret },
    now: () => Date.now(),
    authRequest,
    fetch: (input, init) => window.fetch(input, init),
    inHost: isInHost,
    apiBase: apiBaseUrl,
    randomUUID: () => globalThis.crypto?.randomUUID?.(),
  });

declare module "../core/servicesContext" {
  interface Services {
    auth: AuthClient;
  }
}
