// Test hosts: the shell fake as window `label` on a chosen platform, or no host at all.
import { setTransport } from "../shell/core";
import { fakeHost, useNoHost } from "../shell/fake";
import { resetPlatformFlags } from "../core/platform";

export function useFakeHostOn(platform: string, label = "main") {
  const t = fakeHost.transport(label);
  setTransport({ ...t, info: { ...t.info, platform } });
  resetPlatformFlags();
  return fakeHost;
}

export function useBrowser() {
  useNoHost();
  resetPlatformFlags();
}

export { fakeHost };
