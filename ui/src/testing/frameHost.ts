// The answers of the shell fake to what the main window's frame asks at start-up, for tests that load the frame.
import type { FakeHandler, FakeHost } from "../shell/fake";

export function answerFrameCommands(host: FakeHost, answers: { secretGet: FakeHandler; authRequest: FakeHandler }): FakeHost {
  return host
    .handle("plugin:secret|get", answers.secretGet)
    .handle("plugin:secret|set", () => null)
    .handle("plugin:secret|delete", () => null)
    .handle("plugin:window|set_always_on_top", () => null)
    .handle("set_window_alpha", () => null)
    .handle("set_close_to_tray", () => null)
    .handle("set_ticker_window", () => null)
    .handle("set_tray_title", () => null)
    .handle("auth_request", answers.authRequest);
}
