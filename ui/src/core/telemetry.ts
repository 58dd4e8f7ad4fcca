// Console diagnostics with the per-launch trace id. Payloads are redacted: secrets are blanked, e-mail addresses
// and phone numbers shortened.
import type { EventBus } from "./eventBus";

let traceId: string | undefined;

export function setTraceId(id: string | undefined): void {
  traceId = id;
}

export function getTraceId(): string | undefined {
  return traceId;
}

const SECRET_PARTS = ["password", "token", "secret", "authorization"];
const EMAIL_KEYS = new Set(["email", "emails", "emailaddress", "emailaddresses"]);
const PHONE_KEYS = new Set(["phone", "phonenumber", "phonenumbers", "mobile", "tel"]);

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function maskEmail(text: string): string {
  const at = text.indexOf("@");
  if (at <= 0 || at === text.length - 1) return text;
  return `${text[0]}***@${text.slice(at + 1)}`;
}

function maskPhone(text: string): string {
  const digits = text.replace(/[^0-9]/g, "");
  if (digits.length < 5) return text;
  return `${digits.slice(0, 3)}****${digits.slice(-2)}`;
}

function redactValue(key: string, value: unknown, walking: Set<object>): unknown {
  const lower = key.toLowerCase();
  if (SECRET_PARTS.some((part) => lower.includes(part))) return "[REDACTED]";
  if (typeof value === "string") {
    if (EMAIL_KEYS.has(lower)) return maskEmail(value);
    if (PHONE_KEYS.has(lower)) return maskPhone(value);
    return value;
  }
  return walk(value, walking);
}

function walk(value: unknown, walking: Set<object>): unknown {
  const isArray = Array.isArray(value);
  if (!isArray && !isPlainObject(value)) return value;
  const node = value as object;
  if (walking.has(node)) return "[CIRCULAR]";
  walking.add(node);
  try {
    if (isArray) return (value as unknown[]).map((item) => walk(item, walking));
    const out: Record<string, unknown> = Object.create(Object.getPrototypeOf(node));
    for (const [k, v] of Object.entries(node)) out[k] = redactValue(k, v, walking);
    return out;
  } finally {
    walking.delete(node);
  }
}

// A deep copy of the payload with personal data removed; the input is left as it is.
export function redactPayload(payload: unknown): unknown {
  return walk(payload, new Set());
}

export interface TelemetryRecord {
  name: string;
  ts: number;
  traceId?: string;
  payload?: unknown;
}

export function logTelemetry(name: string, payload?: unknown, now: () => number = Date.now): void {
  try {
    const record: TelemetryRecord = { name, ts: now() };
    if (traceId !== undefined) record.traceId = traceId;
    if (payload !== undefined) record.payload = redactPayload(payload);
    console.info("[telemetry]", record);
  } catch {
    // The log never fails its caller.
  }
}

// Logs the circuit-breaker events of the bus; the returned function ends every subscription (once).
export function subscribeTelemetry(bus: EventBus): () => void {
  const offs = [
    bus.subscribe("circuit-breaker.opened", (p) =>
      logTelemetry("circuit-breaker.opened", { source: p?.source, failureRate: p?.failureRate }),
    ),
    bus.subscribe("circuit-breaker.closed", (p) => logTelemetry("circuit-breaker.closed", { source: p?.source })),
  ];
  let done = false;
  return () => {
    if (done) return;
    done = true;
    for (const off of offs) off();
  };
}
