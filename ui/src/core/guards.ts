// The type guards that readers of outside values share: a JSON object, a text, a number to compute with, an id.

// A plain object (not null, not an array).
export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export const isText = (v: unknown): v is string => typeof v === "string";

export const isNonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";

// The text when it is one and not empty.
export const nonEmptyText = (v: unknown): string | undefined => (isNonEmptyText(v) ? v : undefined);

export const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// A positive safe integer, as the backend's record ids are.
export const isPositiveId = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v > 0;
