// The backend's JSON replies read the one way its clients share: a request that got no reply, a body that is not
// JSON, and a failure reply {error, message, trace_id} each become the calling client's own error value.

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
export const nonEmptyText = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export interface ReplyErrors<E> {
  make(code: string, message: string, status: number, traceId?: string | null): E;
  // Code of a request that got no reply (its message is the failure's own, else "网络连接失败").
  network: string;
  // Code and message of a reply whose body is not JSON.
  invalid: readonly [code: string, message: string];
  // Message of a failure reply that gives none.
  unavailable: string;
}

export const networkFailure = <E>(errors: ReplyErrors<E>, e: unknown): E =>
  errors.make(errors.network, nonEmptyText((e as { message?: unknown })?.message) ?? "网络连接失败", 0);

// The reply's body as a record (an empty body reads as {}), or the error a failure reply carries.
export async function readReply<E>(response: Response, errors: ReplyErrors<E>): Promise<{ body: Record<string, unknown> } | { error: E }> {
  const raw = await response.text();
  let body: unknown = {};
  if (raw !== "") {
    try {
      body = JSON.parse(raw);
    } catch {
      return { error: errors.make(errors.invalid[0], errors.invalid[1], response.status) };
    }
  }
  const b = isRecord(body) ? body : {};
  if (!response.ok || "error" in b) {
    const code = nonEmptyText(b.error) ?? `HTTP_${response.status}`;
    return { error: errors.make(code, nonEmptyText(b.message) ?? errors.unavailable, response.status, nonEmptyText(b.trace_id) ?? null) };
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
