// The answers of the shell fake to what the main window's frame asks at start-up, for tests that load the frame.
import type { FakeHandler, FakeHost } from "../shell/fake";
import { COMMANDS } from "../shell/program";

export function answerFrameCommands(
  host: FakeHost,
  answers: { secretGet: FakeHandler; authRequest: FakeHandler },
): FakeHost {
  return host
    .handle("plugin:secret|get", answers.secretGet)
    .handle("plugin:secret|set", () => null)
    .handle("plugin:secret|delete", () => null)
    .handle("plugin:window|set_always_on_top", () => null)
    .handle(COMMANDS.setWindowAlpha, () => null)
    .handle(COMMANDS.setCloseToTray, () => null)
    .handle(COMMANDS.setTickerWindow, () => null)
    .handle(COMMANDS.setTrayTitle, () => null)
    .handle(COMMANDS.authRequest, answers.authRequest);
}
