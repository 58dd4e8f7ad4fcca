// The notepad skin's stored text and its default.
import { pageStorage } from "../core/pageStorage";

export const NOTEBOOK_KEY = "tidewell_notebook_text";
// Older default texts carried these; such a text is replaced by the current default.
const OLD_MARKERS = ["Morrow", "是一种纯文本格式"];

export const DEFAULT_NOTEBOOK_TEXT = [
  "# 行路难 · 李白",
  "",
  "欲渡黄河冰塞川，将登太行雪满山。",
  "闲来垂钓碧溪上，忽复乘舟梦日边。",
  "行路难！行路难！多歧路，今安在？",
  "",
  "长风破浪会有时，直挂云帆济沧海。",
  "",
  "---",
  "这里是你的记事本：以上内容可全选(Cmd+A)删除，自由记录",
  '输入"/恢复"回车可找回默认内容',
].join("\n");

const RESTORE = /\/恢复(\r?\n)?$/;

export function readNotebookText(): string {
  try {
    const stored = pageStorage()?.getItem(NOTEBOOK_KEY) ?? null;
    if (stored !== null && !OLD_MARKERS.some((m) => stored.includes(m))) return stored;
  } catch {
    // Unreadable storage: the default text.
  }
  return DEFAULT_NOTEBOOK_TEXT;
}

// An edit as stored: "/恢复" at the very end (a line break after it allowed) brings the default text back.
export function editNotebookText(text: string): string {
  const next = RESTORE.test(text) ? DEFAULT_NOTEBOOK_TEXT : text;
  try {
    pageStorage()?.setItem(NOTEBOOK_KEY, next);
  } catch {
    // The text lives on in the editor.
  }
  return next;
}
