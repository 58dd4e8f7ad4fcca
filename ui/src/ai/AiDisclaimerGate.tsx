// The one-time notice shown over the AI view until the user acknowledges it.
import { useState, type ReactNode } from "react";
import { pageStorage } from "../core/pageStorage";

export const AI_DISCLAIMER_NOTICE =
  "Tidemark不具备证券投资咨询业务资格。AI 功能仅对公开市场行情与资讯做客观整理,不提供任何证券买卖建议、目标价或收益预测。请勿将 AI 内容作为投资决策依据。";
export const AI_DISCLAIMER_KEY = "tidewell_ai_disclaimer_ack_v1";
export const disclaimerKey = (userId: string) => `${AI_DISCLAIMER_KEY}:${encodeURIComponent(userId)}`;

const stored = (userId: string) => {
  try {
    return pageStorage()?.getItem(disclaimerKey(userId)) === "1";
  } catch {
    return false;
  }
};

export function AiDisclaimerGate({
  userId,
  children,
  ack,
}: {
  userId: string | null;
  children?: ReactNode;
  ack: () => Promise<unknown>;
}) {
  const [acked, setAcked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const show = userId !== null && userId !== "" && !acked && !stored(userId);

  const confirm = async () => {
    if (!userId) return;
    setBusy(true);
    setFailed(false);
    try {
      await ack();
      try {
        pageStorage()?.setItem(disclaimerKey(userId), "1");
      } catch {
        // kept for this mount only
      }
      setAcked(true);
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      {children}
      {show && (
        <div className="ai-disclaimer-gate">
          <div role="dialog" aria-modal="true" aria-labelledby="ai-disclaimer-title" className="ai-disclaimer-dialog">
            <h2 id="ai-disclaimer-title">使用前请知悉</h2>
            <p>{AI_DISCLAIMER_NOTICE}</p>
            {failed && <p className="ai-disclaimer-error">确认失败，请检查网络后重试</p>}
            <button type="button" disabled={busy} onClick={() => void confirm()}>
              {busy ? "确认中…" : "我知道了"}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
