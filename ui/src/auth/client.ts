// The window's account client.
import { isInHost } from "../shell";
import { authRequest } from "../shell/program";
import { deleteSecret, getSecret, setSecret } from "../shell/secret";
import { apiBaseUrl } from "./apiBase";
import { createAuthClient } from "./authClient";
import { pageStorage } from "../core/pageStorage";

export const authClient = createAuthClient({
  storage: pageStorage,
  secrets: { get: getSecret, set: setSecret, delete: deleteSecret },
  now: () => Date.now(),
  authRequest,
  fetch: (input, init) => window.fetch(input, init),
  inHost: isInHost,
  apiBase: apiBaseUrl,
  randomUUID: () => globalThis.crypto?.randomUUID?.(),
});

export const authenticatedFetch = authClient.authenticatedFetch;
export const getAccessToken = authClient.getAccessToken;
export const getUserId = authClient.getUserId;
export const onAuthStateChange = authClient.onAuthStateChange;
