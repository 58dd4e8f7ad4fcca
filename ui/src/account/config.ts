// Build and host settings of the account view.
import { hostInfo } from "../shell";

// Outside the desktop shell the content host comes from the build setting; inside it, the shell's.
const BUILD_CONTENT_BASE: string =
  (import.meta.env.VITE_TIDEWELL_CONTENT_BASE as string | undefined) || "https://download.tidewell.app";

export { FEEDBACK_EMAIL } from "../legal/documents";

export function contentBaseUrl(): string {
  return (hostInfo()?.contentBase || BUILD_CONTENT_BASE).replace(/\/+$/, "");
}

export const supportQrImageUrl = (): string => `${contentBaseUrl()}/releases/support-qr.png`;

// The host is fixed for the page's life: the shell hands it over before any script runs.
export const SUPPORT_QR_IMAGE_URL: string = supportQrImageUrl();
