// Platform flags. Inside the desktop shell they follow the shell's platform, and Linux takes the Windows
// decisions (own minimise and close buttons, the ticker window); outside it the user-agent text decides.
import { hostInfo, type HostInfo } from "../shell";

export interface PlatformFlags {
  isMac: boolean;
  isWindows: boolean;
}

export function platformFlags(info: HostInfo | null, userAgent: string): PlatformFlags {
  if (info) {
    const p = info.platform.toLowerCase();
    const isMac = p === "macos" || p === "darwin";
    return { isMac, isWindows: p === "windows" || p === "linux" };
  }
  return {
    isMac: /macintosh|mac os x/i.test(userAgent),
    isWindows: /windows/i.test(userAgent),
  };
}

let cached: PlatformFlags | undefined;

export function getPlatformFlags(): PlatformFlags {
  cached ??= platformFlags(hostInfo(), typeof navigator === "undefined" ? "" : navigator.userAgent);
  return cached;
}

// Tests recompute the flags after switching hosts.
export function resetPlatformFlags(): void {
  cached = undefined;
}
