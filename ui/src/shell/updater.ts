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
export const downloadAndInstall = () => invoke<void>("plugin:updater|download_and_install");
