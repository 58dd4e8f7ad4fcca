import { boot } from "./app/boot";
import { BridgeChecksPage } from "./app/BridgeChecksPage";
import "./app/theme.css";

// index.html?bridge-checks runs the shell's bridge checks instead of the application.
boot({ extraPages: { "bridge-checks": () => <BridgeChecksPage /> } });
