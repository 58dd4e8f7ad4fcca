// Update check and install.
import { invoke } from "./core";

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export const check = () => invoke<UpdateInfo | null>("plugin:updater|check");
export const download = () => invoke<void>("plugin:updater|download");
export const install = () => invoke<void>("plugin:updater|install");
// Resolves the installed version, or null when there was nothing newer to install.
export const downloadAndInstall = () => invoke<string | null>("plugin:updater|download_and_install");
