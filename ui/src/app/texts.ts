// The frame's texts: the sign-in prompts (with the source each sends), the toasts and the AI view's question
// about a row.
import type { AlertTriggered } from "../core/events";
import type { AlertFormValues } from "../alerts/AlertForm";

export const PROMPTS = {
  ai: ["请先登录。登录后可使用 AI 助手。", "nav_ai"],
  alerts: ["请先登录。登录后可设置价格提醒。", "nav_alerts"],
  search: ["请先登录。登录后可搜索并添加自选。", "search"],
  skin: ["请先登录。登录后可切换皮肤。", "skin"],
  opacity: ["请先登录。登录后可调整窗口透明度。", "opacity_lock"],
  contextMenuAi: ["请先登录。登录后可使用 AI 助手。", "context_menu_ai"],
  aiPanel: ["请先登录。登录后可使用 AI 助手。", "ai_panel"],
  stockDetail: ["请先登录。登录后可查看股票详情与K线。", "stock_detail"],
  indexDetail: ["请先登录。登录后可查看大盘详情。", "index_detail"],
} as const;

export type Prompt = readonly [message: string, source: string];

export const SUPERSEDED_TOAST = "你的账号已在其他设备登录";
export const SIGN_IN_FIRST_TOAST = "请先登录";

export const aiPrefillText = (row: { name: string; code: string }) => `${row.name}(${row.code}) 最近表现如何?`;

export function alertTriggeredToast(p: AlertTriggered): string {
  const verb = p.condition === "above" ? "涨到" : "跌到";
  return `提醒触发：${p.code} ${verb} ${p.target_price}（现价 ${Number(p.actualPrice).toFixed(2)}）`;
}

export const alertCreatedToast = (name: string, v: AlertFormValues) =>
  `提醒已创建：${name} ${v.condition === "above" ? "涨到" : "跌到"} ${v.target_price}`;
