// The account as components see it: the stored token, the grants that switch
// online features on, and the teacher flag, redrawn when any of them changes
// (in this window or another of the same origin).
import { useEffect, useState } from 'preact/hooks';
import { accountState, grantsOf, type AccountGrants, type AccountSession, type AccountSnapshot } from '../online/index.ts';
import { TEACHER_FLAG_KEY, TOKEN_KEY } from '../online/tokenStore.ts';
import { accountSession } from '../online/service.ts';

export function useAccount(session: AccountSession = accountSession): AccountSnapshot {
  const [snapshot, setSnapshot] = useState(() => session.current());
  useEffect(() => {
    const follow = () => setSnapshot(session.current());
    const off = session.subscribe(follow);
    const fromElsewhere = (event: StorageEvent) => {
      if (event.key === null || event.key === TOKEN_KEY || event.key === TEACHER_FLAG_KEY) session.reload();
    };
    window.addEventListener('storage', fromElsewhere);
    // Storage may have changed since the session last looked.
    session.reload();
    follow();
    return () => {
      off();
      window.removeEventListener('storage', fromElsewhere);
    };
  }, [session]);
  return snapshot;
}

/** What the account grants now; all false while signed out or once the token has expired. */
export function useGrants(session: AccountSession = accountSession): AccountGrants {
  return grantsOf(useAccount(session).token, Date.now());
}

export function useSignedIn(session: AccountSession = accountSession): boolean {
  return accountState(useAccount(session).token, Date.now()) === 'open';
}

export function useIsTeacher(session: AccountSession = accountSession): boolean {
  return useAccount(session).teacher;
}
