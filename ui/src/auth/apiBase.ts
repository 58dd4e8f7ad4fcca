// The backend API base ("https://host/api"). Inside the desktop shell it is the shell's, so the page and the
// native account proxy always talk to the same backend; outside it comes from the build setting.
import { hostInfo } from "../shell";

const BUILD_API_BASE: string =
  (import.meta.env.VITE_TIDEWELL_API_BASE as string | undefined) || "https://api.tidewell.app/api";

export function apiBaseUrl(): string {
  const base = hostInfo()?.apiBase || BUILD_API_BASE;
  return base.replace(/\/+$/, "");
}

export const API_BASE_URL: string = apiBaseUrl();
