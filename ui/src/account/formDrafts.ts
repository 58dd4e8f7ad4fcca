// What the account forms keep while the account view is away (the forms unmount with it): the sign-in form's mode,
// method and number, each form's resend wait as the time it ends, so that the wait runs on unseen and a second
// code cannot go out before its 60 s are over, and each form's call under way, so that a form mounted meanwhile
// shows it and sends no second one.
import { systemClock } from "../core/clock";

export type AuthMode = "signin" | "register" | "reset";
export type SignInMethod = "password" | "sms";

export type ResendForm = "auth" | "binding";
// A form's calls: its submit and its code send.
export type FormCall = "submit" | "send";

export interface AuthDraft {
  mode: AuthMode;
  method: SignInMethod;
  phone: string;
}

export class AccountFormDrafts {
  private auth: AuthDraft = { mode: "signin", method: "password", phone: "" };
  private bindingPhone = "";
  private resendEnds: Record<ResendForm, number> = { auth: 0, binding: 0 };
  private calls = new Map<string, Promise<unknown>>();

  // `now`: monotonic milliseconds.
  constructor(private readonly now: () => number) {}

  authDraft(): AuthDraft {
    return { ...this.auth };
  }

  saveAuth(change: Partial<AuthDraft>): void {
    this.auth = { ...this.auth, ...change };
  }

  bindingDraft(): string {
    return this.bindingPhone;
  }

  saveBinding(phone: string): void {
    this.bindingPhone = phone;
  }

  // Milliseconds left of the form's wait, 0 when there is none.
  resendLeftMs(form: ResendForm): number {
    return Math.max(0, this.resendEnds[form] - this.now());
  }

  // Whole seconds left of the form's wait, 0 when there is none.
  resendLeft(form: ResendForm): number {
    return Math.ceil(this.resendLeftMs(form) / 1000);
  }

  startResend(form: ResendForm, seconds: number): void {
    this.resendEnds[form] = this.now() + seconds * 1000;
  }

  // The form's call of that kind under way, or null.
  callUnderWay<T>(form: ResendForm, call: FormCall): Promise<T> | null {
    return (this.calls.get(`${form}:${call}`) as Promise<T> | undefined) ?? null;
  }

  // Keeps `work` as the form's call of that kind until it settles.
  keepCall<T>(form: ResendForm, call: FormCall, work: Promise<T>): Promise<T> {
    const key = `${form}:${call}`;
    this.calls.set(key, work);
    const done = () => {
      if (this.calls.get(key) === work) this.calls.delete(key);
    };
    work.then(done, done);
    return work;
  }
}

export const accountFormDrafts = new AccountFormDrafts(systemClock.monotonic);
