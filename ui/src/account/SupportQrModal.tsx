// The customer-service QR code.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { SUPPORT_QR_IMAGE_URL } from "./config";

export function SupportQrModal({ onClose, src = SUPPORT_QR_IMAGE_URL }: { onClose(): void; src?: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return createPortal(
    <div
      className="support-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="support-dialog" role="dialog" aria-modal="true" aria-label="联系客服">
        <button type="button" className="support-close" aria-label="关闭" onClick={onClose}>
          ×
        </button>
        <div className="support-frame">
          {failed ? (
            <div className="support-failed">二维码加载失败,请检查网络后重试</div>
          ) : (
            <img
              src={src}
              width={200}
              height={200}
              alt="客服二维码"
              draggable={false}
              onError={() => setFailed(true)}
            />
          )}
        </div>
        <div className="support-caption">微信扫码添加客服</div>
      </div>
    </div>,
    document.body,
  );
}
