// The system's secret store.
import { invoke } from "./core";

export const getSecret = (key: string) => invoke<string | null>("plugin:secret|get", { key });
export const setSecret = (key: string, value: string) => invoke<void>("plugin:secret|set", { key, value });
export const deleteSecret = (key: string) => invoke<void>("plugin:secret|delete", { key });
