// What the library screens reach outside themselves: the service, the clock
// for the import's polling, and the route of a score. The page's own by
// default; tests hand in their fakes.
import type { Route } from '../../app/route.ts';
import { serviceClient } from '../../online/service.ts';
import type { ServiceResult } from '../../online/types.ts';

export interface LibraryDeps {
  /** An authenticated command with its payload (none for `score_list`). */
  call: (command: string, payload?: unknown) => Promise<ServiceResult<unknown>>;
  /** `score_import_status`, whose arguments are flat. */
  importStatus: (job: number) => Promise<ServiceResult<unknown>>;
  wait: (ms: number) => Promise<void>;
}

export const pageLibraryDeps: LibraryDeps = {
  call: (command, payload) => serviceClient.callWithToken(command, payload),
  importStatus: (job) => serviceClient.callWithTokenArgs('score_import_status', { job }),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export function libraryDepsWith(partial: Partial<LibraryDeps> | undefined): LibraryDeps {
  return partial ? { ...pageLibraryDeps, ...partial } : pageLibraryDeps;
}

const PRACTICE_SUFFIX = '/practice';

/** The library's list. */
export const libraryRoute = (): Route => ({ name: 'music' });

/** One score's view: #/music/12. */
export const scoreRoute = (id: number): Route => ({ name: 'music', id: String(id) });

/** One score practised as a graded exercise: #/music/12%2Fpractice (also read from #/music/12/practice). */
export const scorePracticeRoute = (id: number): Route => ({ name: 'music', id: String(id) + PRACTICE_SUFFIX });

export interface LibraryTarget {
  scoreId: number | null;
  practice: boolean;
}

/** What the route's identifier points at; anything unreadable is the list. */
export function libraryTargetOf(id: string | undefined): LibraryTarget {
  if (!id) return { scoreId: null, practice: false };
  const practice = id.endsWith(PRACTICE_SUFFIX);
  const raw = practice ? id.slice(0, -PRACTICE_SUFFIX.length) : id;
  if (!/^\d+$/u.test(raw)) return { scoreId: null, practice: false };
  return { scoreId: Number(raw), practice };
}
