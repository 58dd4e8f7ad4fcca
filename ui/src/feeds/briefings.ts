// The market briefings as the backend serves them: the routes the briefings store reads and the briefing record.
import { isRecord, isText } from "../core/guards";
import type { AiApi, Briefing } from "../ai/aiClient";

export { localDay, type Briefing } from "../ai/aiClient";

export interface BriefingsApi {
  fetch: (day: string) => Promise<{ briefings?: unknown }>;
  markRead: (day: string, slot: string) => Promise<unknown>;
  now: () => number;
}

export const backendBriefingsApi = (ai: Pick<AiApi, "fetchBriefings" | "markBriefingRead">): BriefingsApi => ({
  fetch: ai.fetchBriefings,
  markRead: ai.markBriefingRead,
  now: () => Date.now(),
});

const textOrAbsent = (v: unknown) => v === undefined || isText(v);
const listOrAbsent = (v: unknown, item: (x: unknown) => boolean) =>
  v === undefined || (Array.isArray(v) && v.every(item));

// A briefing as the AI view may show it: day and slot texts; title and content texts, points a list of texts,
// sources a list of {name, url} texts, unread a yes or no, each when given. A briefing that breaks a rule is dropped.
export function acceptBriefing(raw: unknown): Briefing | undefined {
  if (!isRecord(raw) || !isText(raw.day) || !isText(raw.slot)) return undefined;
  if (!textOrAbsent(raw.title) || !textOrAbsent(raw.content) || !listOrAbsent(raw.points, isText)) return undefined;
  if (!listOrAbsent(raw.sources, (s) => isRecord(s) && isText(s.name) && isText(s.url))) return undefined;
  if (raw.unread !== undefined && typeof raw.unread !== "boolean") return undefined;
  return { ...raw, day: raw.day, slot: raw.slot, unread: raw.unread === true };
}

// The briefings of a reply that the view may show.
export const briefingsOf = (reply: { briefings?: unknown }): Briefing[] =>
  Array.isArray(reply?.briefings) ? reply.briefings.flatMap((b) => acceptBriefing(b) ?? []) : [];
