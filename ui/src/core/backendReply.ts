// The backend's JSON requests and replies the one way its clients share: the request goes out through the account
// client's bearer fetch with JSON headers; a request that got no reply, a body that is not JSON, and a failure reply
// {error, message, trace_id} each become the calling client's own error value.

import { isRecord, nonEmptyText } from "./guards";

// A failure of a backend route: its code, the status of the reply (0 when none came) and the reply's trace id. Each
// client names its own kind.
export class BackendError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly status: number,
    readonly traceId: string | null = null,
  ) {
    super(message);
  }
}

export interface ReplyErrors<E> {
  // `given`: the failure reply's own message, when it gave one.
  make(code: string, message: string, status: number, traceId?: string | null, given?: string): E;
  // Code of a request that got no reply (its message is the failure's own, else "网络连接失败").
  network: string;
  // Code and message of a reply whose body is not JSON (a function of the reply's status where it names it).
  invalid: readonly [code: string, message: string | ((status: number) => string)];
  // Message of a failure reply that gives none (a function of its code and status where it depends on them).
  unavailable: string | ((code: string, status: number) => string);
  // The failure reply's own message, when it counts (default: a text that is not empty).
  message?: (given: unknown) => string | undefined;
  // A reply of status 2xx fails when its body has an "error" field (default true).
  errorFieldFails?: boolean;
}

export const networkFailure = <E>(errors: ReplyErrors<E>, e: unknown): E =>
  errors.make(errors.network, nonEmptyText((e as { message?: unknown })?.message) ?? "网络连接失败", 0);

// The reply's body as a record (an empty body reads as {}), or the error a failure reply carries.
export async function readReply<E>(
  response: Response,
  errors: ReplyErrors<E>,
): Promise<{ body: Record<string, unknown> } | { error: E }> {
  const raw = await response.text();
  let body: unknown = {};
  if (raw !== "") {
    try {
      body = JSON.parse(raw);
    } catch {
      const [code, message] = errors.invalid;
      return {
        error: errors.make(code, typeof message === "string" ? message : message(response.status), response.status),
      };
    }
  }
  const b = isRecord(body) ? body : {};
  if (!response.ok || (errors.errorFieldFails !== false && "error" in b)) {
    const code = nonEmptyText(b.error) ?? `HTTP_${response.status}`;
    const given = (errors.message ?? nonEmptyText)(b.message);
    const { unavailable } = errors;
    const message = given ?? (typeof unavailable === "string" ? unavailable : unavailable(code, response.status));
    return { error: errors.make(code, message, response.status, nonEmptyText(b.trace_id) ?? null, given) };
  }
  return { body: b };
}

// Sends and reads one request; `rethrow` lets a failure of the request itself (an abort) pass unchanged.
export async function requestRecord<E>(
  send: () => Promise<Response>,
  errors: ReplyErrors<E>,
  rethrow: (e: unknown) => boolean = () => false,
): Promise<Record<string, unknown>> {
  let response: Response;
  try {
    response = await send();
  } catch (e) {
    if (rethrow(e)) throw e;
    throw networkFailure(errors, e);
  }
  const reply = await readReply(response, errors);
  if ("error" in reply) throw reply.error;
  return reply.body;
}

// What a backend client sends through: the account client's fetch of a relative API path (with the given token's
// bearer, else the session's) and the session's current token. The account client is one.
export interface BackendPort {
  authenticatedFetch(path: string, init?: RequestInit, token?: string | null): Promise<Response>;
  getAccessToken(): string | null;
}

export interface BackendSendOptions {
  // The Accept header (default JSON).
  accept?: string;
  // The token to send, else the session's current one.
  token?: string | null;
  // Refuses to send without a token: the error to throw instead.
  signedOut?: () => unknown;
}

// Sends one request: Accept, a JSON Content-Type for a body (unless given), and the bearer.
export function sendToBackend(
  port: BackendPort,
  path: string,
  init: RequestInit = {},
  options: BackendSendOptions = {},
): Promise<Response> {
  const token = options.token || port.getAccessToken();
  if (!token && options.signedOut) return Promise.reject(options.signedOut());
  const headers = new Headers(init.headers);
  headers.set("Accept", options.accept ?? "application/json");
  if (token) headers.set("Authorization", `Bearer ${token}`);
  if (init.body !== undefined && init.body !== null && !headers.has("Content-Type"))
    headers.set("Content-Type", "application/json");
  return port.authenticatedFetch(path, { ...init, headers }, token);
}

export interface BackendRequestOptions<E> extends Omit<BackendSendOptions, "token"> {
  errors: ReplyErrors<E>;
  // A failure of the request itself (an abort) that passes unchanged.
  rethrow?: (e: unknown) => boolean;
}

export type BackendRequest = (
  path: string,
  init?: RequestInit,
  token?: string | null,
) => Promise<Record<string, unknown>>;

// A client's request function: sends through the port and reads the reply as a record or the client's error.
export function backendRequest<E>(port: BackendPort, options: BackendRequestOptions<E>): BackendRequest {
  const { errors, rethrow, ...send } = options;
  return async (path, init = {}, token) => {
    if (!(token || port.getAccessToken()) && send.signedOut) throw send.signedOut();
    return requestRecord(() => sendToBackend(port, path, init, { ...send, token }), errors, rethrow);
  };
}
