// The contents of the frame's slots until their own views land.

export function SignInEmptyState({ onLogin }: { onLogin(): void }) {
  return (
    <button type="button" className="watchlist-empty login" onClick={onLogin} data-tidewell-drag-region="">
      <span className="line">
        <span className="dim">登录后查看并</span>
        <span className="bright">同步你的自选股</span>
      </span>
      <span className="line">
        <span className="dim">点此</span>
        <span className="red">登录 / 注册</span>
        <span className="bright">👆</span>
      </span>
    </button>
  );
}

export function ViewPlaceholder({ title, note }: { title: string; note?: string }) {
  return (
    <div className="view-placeholder" data-placeholder={title}>
      <div className="placeholder-title">{title}</div>
      {note && <div className="placeholder-note">{note}</div>}
    </div>
  );
}

export interface SettingSwitch {
  label: string;
  checked: boolean;
  disabled?: boolean;
  hint?: string;
  onToggle(): void;
}

export function AccountPlaceholder({
  message,
  signedIn,
  onClose,
  switches = [],
}: {
  message: string | null;
  signedIn: boolean;
  onClose(): void;
  switches?: SettingSwitch[];
}) {
  return (
    <div className="view-placeholder account-placeholder">
      <div className="placeholder-title">我的</div>
      {message && (
        <p className="account-message" role="note">
          {message}
        </p>
      )}
      <div className="placeholder-note">{signedIn ? "已登录" : "未登录"}</div>
      {switches.map((s) => (
        <label key={s.label} className="setting-switch">
          <span className="setting-label">{s.label}</span>
          {s.hint && <span className="setting-hint">{s.hint}</span>}
          <button type="button" role="switch" aria-label={s.label} aria-checked={s.checked} disabled={s.disabled} onClick={s.onToggle} />
        </label>
      ))}
      <button type="button" className="placeholder-close" onClick={onClose}>
        返回行情
      </button>
    </div>
  );
}

export function OverlayPlaceholder({ title, onClose }: { title: string; onClose(): void }) {
  return (
    <div className="overlay-placeholder" role="dialog" aria-label={title}>
      <div className="placeholder-title">{title}</div>
      <button type="button" className="placeholder-close" onClick={onClose} aria-label="关闭">
        ✕
      </button>
    </div>
  );
}
