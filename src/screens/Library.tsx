// The learner's score library on the online service: the import card, the
// own scores and those others share; a score's view, its editor and its
// practice open from the route (#/music, #/music/12, #/music/12%2Fpractice).
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useAccount, useSignedIn } from '../app/account.ts';
import { useEffectiveInstrument } from '../app/learner.ts';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { isDraft, libraryText, parseScoreLists, scoreTitle, type LibraryScore, type ScoreLists } from '../library/index.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import { ImportCard } from './library/ImportCard.tsx';
import { libraryDepsWith, libraryRoute, libraryTargetOf, scoreRoute, type LibraryDeps } from './library/deps.ts';
import { ScorePracticeView } from './library/ScorePractice.tsx';
import { ScoreView } from './library/ScoreView.tsx';
import { LibrarySignIn } from './library/SignIn.tsx';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Library.css';

export interface LibraryScreenProps extends ScreenProps {
  engine?: Pick<AudioEngine, 'capabilities' | 'playMelody' | 'playTone' | 'stopMelody'>;
  deps?: Partial<LibraryDeps>;
  session?: AccountSession;
}

/**
 * The last lists the service gave, by account: every route draws the screen
 * afresh, and a score opened from the list should not wait for (or be lost
 * to a failure of) the reload that follows.
 */
let remembered: { account: string; lists: ScoreLists } | null = null;

/** Forgets the remembered lists (a test's fresh start). */
export function forgetLibraryLists(): void {
  remembered = null;
}

function replaceScore(lists: ScoreLists, score: LibraryScore): ScoreLists {
  const put = (list: LibraryScore[]) => list.map((s) => (s.id === score.id ? score : s));
  return { mine: put(lists.mine), shared: put(lists.shared) };
}

export function LibraryScreen({ id, navigate, engine = bridge, deps: given, session = accountSession }: LibraryScreenProps) {
  const deps = useMemo(() => libraryDepsWith(given), [given]);
  const capabilities = useMemo(() => engine.capabilities(), [engine]);
  const instrument = useEffectiveInstrument(capabilities);
  const signedIn = useSignedIn(session);
  const account = useAccount(session).token?.account.id ?? '';
  const [lists, setLists] = useState<ScoreLists | null>(() =>
    remembered && remembered.account === account ? remembered.lists : null,
  );
  useEffect(() => {
    if (lists && account) remembered = { account, lists };
  }, [lists, account]);
  const [warning, setWarning] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const reload = useCallback(async () => {
    const result = await deps.call('score_list');
    if (!alive.current) return;
    // A failure leaves the lists as they were.
    if (!result.ok) return setWarning(result.message);
    const read = parseScoreLists(result.value);
    if (!read) return setWarning(libraryText('online.badReply'));
    setWarning(null);
    setLists(read);
  }, [deps]);

  useEffect(() => {
    if (signedIn) void reload();
  }, [signedIn, reload]);

  const target = libraryTargetOf(id);
  const warningLine = warning && (
    <p class="notice notice--warning" role="alert" data-testid="library-warning">
      {warning}
    </p>
  );

  if (target.scoreId !== null) {
    const score = lists ? [...lists.mine, ...lists.shared].find((s) => s.id === target.scoreId) : undefined;
    if (!score) {
      return (
        <section class="screen library">
          <button type="button" class="btn btn--ghost library__back" onClick={() => navigate(libraryRoute())}>
            {`← ${libraryText('library.view.back')}`}
          </button>
          {!signedIn && <LibrarySignIn from={{ name: 'music', id }} navigate={navigate} />}
          {warningLine}
          {lists && <p class="notice">{libraryText('library.missing')}</p>}
        </section>
      );
    }
    return (
      <section class="screen library">
        {warningLine}
        {target.practice ? (
          <ScorePracticeView key={score.id} score={score} instrument={instrument} navigate={navigate} />
        ) : (
          <ScoreView
            key={score.id}
            score={score}
            deps={deps}
            engine={engine}
            instrument={instrument}
            navigate={navigate}
            onUpdated={(updated) => {
              setLists((l) => (l ? replaceScore(l, updated) : l));
              void reload();
            }}
          />
        )}
      </section>
    );
  }

  return (
    <section class="screen library">
      <header class="screen__head">
        <h1 class="screen__title">{libraryText('library.title')}</h1>
        <p class="screen__subtitle">{libraryText('library.subtitle')}</p>
      </header>
      {!signedIn && <LibrarySignIn from={{ name: 'music' }} navigate={navigate} />}
      {warningLine}
      <ImportCard
        deps={deps}
        onRead={(score) => {
          void reload();
          navigate(scoreRoute(score.id));
        }}
        onStillReading={() => void reload()}
      />
      <div class="card">
        <h2 class="library__card-title">{libraryText('library.mine')}</h2>
        {lists && lists.mine.length > 0 ? (
          <ScoreRows scores={lists.mine} navigate={navigate} />
        ) : (
          <p class="library__empty">{libraryText('library.none')}</p>
        )}
      </div>
      {lists && lists.shared.length > 0 && (
        <div class="card">
          <h2 class="library__card-title">{libraryText('library.shared')}</h2>
          <ScoreRows scores={lists.shared} navigate={navigate} />
        </div>
      )}
    </section>
  );
}

function ScoreRows({ scores, navigate }: { scores: LibraryScore[]; navigate: ScreenProps['navigate'] }) {
  return (
    <ul class="library__rows">
      {scores.map((s) => (
        <li key={s.id}>
          <button type="button" class="library__row" data-testid="library-row" onClick={() => navigate(scoreRoute(s.id))}>
            <span class="library__row-title">
              {scoreTitle(s)}
              {!s.mine && libraryText('library.separator') + s.byAr}
            </span>
            {isDraft(s) && <span class="badge library__draft">{libraryText('library.draft')}</span>}
            <span class="library__count">{String(s.notes.filter((n) => !n.rest).length) + libraryText('library.notesSuffix')}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
