// The page's account as the shell sees it: the stored token and the teacher
// flag, with subscribers told when either changes. Screens read the grants
// from here to switch their online features on.
import { Accounts, grantsOf } from './accounts.ts';
import type { AccountGrants, AccountToken } from './types.ts';

export interface AccountSnapshot {
  token: AccountToken | null;
  teacher: boolean;
}

export class AccountSession {
  private snapshot: AccountSnapshot;
  private readonly listeners = new Set<() => void>();
  private refreshed = false;

  constructor(
    readonly accounts: Accounts,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.snapshot = this.read();
  }

  current(): AccountSnapshot {
    return this.snapshot;
  }

  /** Worked out at the time of asking, so a token that expires meanwhile grants nothing. */
  grants(): AccountGrants {
    return grantsOf(this.snapshot.token, this.now());
  }

  signedIn(): boolean {
    return this.accounts.state() === 'open';
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Takes in what storage now holds (another window may have written it). */
  reload(): void {
    this.set(this.read());
  }

  /** A successful sign-in: the new account replaces the old, and the service decides the teacher flag afresh. */
  keep(token: AccountToken): boolean {
    const kept = this.accounts.keep(token);
    this.reload();
    if (kept) void this.refreshTeacher();
    return kept;
  }

  /** Once per page: with a token, asks the service whether the account teaches. */
  refreshOnce(): void {
    if (this.refreshed) return;
    this.refreshed = true;
    void this.refreshTeacher();
  }

  async refreshTeacher(): Promise<void> {
    if (!this.accounts.token()) return;
    const answer = await this.accounts.refreshTeacher();
    if (answer === undefined) return;
    this.set({ ...this.snapshot, teacher: answer });
  }

  private read(): AccountSnapshot {
    return { token: this.accounts.token(), teacher: this.accounts.isTeacher() };
  }

  private set(next: AccountSnapshot): void {
    const before = this.snapshot;
    if (before.teacher === next.teacher && before.token?.raw === next.token?.raw && sameAccount(before.token, next.token)) return;
    this.snapshot = next;
    for (const listener of [...this.listeners]) listener();
  }
}

function sameAccount(a: AccountToken | null, b: AccountToken | null): boolean {
  return JSON.stringify(a?.account ?? null) === JSON.stringify(b?.account ?? null);
}
