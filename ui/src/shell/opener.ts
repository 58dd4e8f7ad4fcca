// Opens addresses with the system's default handler (browser, mail program).
import { invoke } from "./core";

export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
