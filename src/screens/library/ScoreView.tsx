// One library score: what it is, its staff, listening to it, practising it,
// and what its owner (or another learner) can do with it.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { Route } from '../../app/route.ts';
import type { AudioEngine } from '../../engine/types.ts';
import {
  ScorePlayer,
  canGrade,
  isDraft,
  libraryText,
  parseLibraryScore,
  planScorePractice,
  scoreTitle,
  type LibraryScore,
} from '../../library/index.ts';
import { toArabicIndicDigits, type Instrument } from '../../music/index.ts';
import { libraryRoute, scorePracticeRoute, type LibraryDeps } from './deps.ts';
import { ScoreEditor } from './ScoreEditor.tsx';
import { ScoreStaff } from './ScoreStaff.tsx';

export interface ScoreViewProps {
  score: LibraryScore;
  deps: LibraryDeps;
  engine: Pick<AudioEngine, 'playMelody' | 'playTone' | 'stopMelody'>;
  instrument: Instrument;
  navigate: (route: Route) => void;
  /** The service answered an update with this score. */
  onUpdated: (score: LibraryScore) => void;
}

export function ScoreView({ score, deps, engine, instrument, navigate, onUpdated }: ScoreViewProps) {
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const player = useMemo(() => new ScorePlayer(engine), [engine]);
  useEffect(() => () => player.stop(), [player]);

  const plan = useMemo(() => planScorePractice(score, instrument), [score, instrument]);
  const title = scoreTitle(score);

  /** One request at a time; its failure is shown, its success handed on. */
  const request = async (command: string, payload: unknown, then: (value: unknown) => void) => {
    if (busy) return;
    setBusy(true);
    setMessage(null);
    const result = await deps.call(command, payload);
    setBusy(false);
    if (!result.ok) setMessage(result.message);
    else then(result.value);
  };
  const update = (changes: Record<string, unknown>) =>
    request('score_update', { id: score.id, ...changes }, (value) => {
      const updated = parseLibraryScore((value as { score?: unknown } | null)?.score);
      if (updated) onUpdated(updated);
      else setMessage(libraryText('online.badReply'));
    });

  const listen = () => {
    if (playing) {
      player.stop();
      setPlaying(false);
      return;
    }
    setPlaying(true);
    void player.play(score.notes, score.bpm, 0, () => setPlaying(false));
  };

  return (
    <>
      <button type="button" class="btn btn--ghost library__back" data-testid="library-back" onClick={() => navigate(libraryRoute())}>
        {`← ${libraryText('library.view.back')}`}
      </button>
      <header class="screen__head">
        <h1 class="screen__title">{title}</h1>
        {!score.mine && <p class="screen__subtitle">{libraryText('library.view.sharedBy') + score.byAr}</p>}
      </header>

      {isDraft(score) && <p class="notice library__remark">{libraryText('library.view.unreviewed')}</p>}
      {score.reduced && <p class="notice library__remark">{libraryText('library.view.reduced')}</p>}
      {!score.bpmStated && (
        <p class="notice library__remark">{libraryText('library.view.noTempo', { tempo: toArabicIndicDigits(score.bpm) })}</p>
      )}
      {message && (
        <p class="notice notice--warning" role="alert" data-testid="library-view-message">
          {message}
        </p>
      )}

      {editing ? (
        <ScoreEditor
          score={score}
          deps={deps}
          engine={engine}
          instrument={instrument}
          onSaved={onUpdated}
          onClose={() => setEditing(false)}
        />
      ) : (
        <div class="card">
          <ScoreStaff notes={score.notes} bpm={score.bpm} instrument={instrument} />
        </div>
      )}

      <div class="library__actions" role="group">
        {!editing && (
          <button type="button" class="btn" data-testid="library-listen" onClick={listen}>
            {libraryText(playing ? 'library.view.stop' : 'library.view.listen')}
          </button>
        )}
        {plan.kind === 'ready' && (
          <button
            type="button"
            class="btn btn--primary"
            data-testid="library-practise"
            onClick={() => navigate(scorePracticeRoute(score.id))}
          >
            {libraryText('library.view.practise')}
          </button>
        )}
      </div>
      <PracticeRemark plan={plan} score={score} instrument={instrument} />

      {score.mine ? (
        <>
          <div class="library__actions" role="group">
            {!editing && (
              <button type="button" class="btn" disabled={busy} data-testid="library-correct" onClick={() => setEditing(true)}>
                {libraryText('library.view.correct')}
              </button>
            )}
            {isDraft(score) && (
              <button type="button" class="btn" disabled={busy} data-testid="library-confirm" onClick={() => void update({ reviewed: true })}>
                {libraryText('library.view.confirm')}
              </button>
            )}
          </div>
          <div class="card library__settings">
            <h2 class="library__card-title">{libraryText('library.view.settings')}</h2>
            <label class="library__check">
              <input
                type="checkbox"
                checked={score.shared}
                disabled={busy}
                data-testid="library-share"
                onChange={(e) => void update({ shared: (e.currentTarget as HTMLInputElement).checked })}
              />
              <span>{libraryText('library.view.share')}</span>
            </label>
            <p class="library__note">{libraryText('library.view.shareNote')}</p>
            <button
              type="button"
              class="btn btn--danger"
              disabled={busy}
              data-testid="library-delete"
              onClick={() => void request('score_delete', { id: score.id }, () => navigate(libraryRoute()))}
            >
              {libraryText('library.view.remove')}
            </button>
          </div>
        </>
      ) : (
        <div class="library__actions" role="group">
          <button
            type="button"
            class="btn"
            disabled={busy}
            data-testid="library-copy"
            onClick={() => void request('score_copy', { id: score.id }, () => navigate(libraryRoute()))}
          >
            {libraryText('library.view.copy')}
          </button>
        </div>
      )}
    </>
  );
}

function PracticeRemark({ plan, score, instrument }: { plan: ReturnType<typeof planScorePractice>; score: LibraryScore; instrument: Instrument }) {
  let line: string | null = null;
  if (plan.kind === 'outOfRange') {
    line = libraryText('library.view.outOfRange', { count: toArabicIndicDigits(plan.count), instrument: instrument.theNameAr });
  } else if (plan.kind === 'tooShort') {
    line = libraryText('library.view.tooShort', { instrument: instrument.theNameAr });
  } else if (plan.kind === 'notGradeable' && score.mine && !canGrade(score)) {
    line = libraryText('library.view.notYet');
  }
  return line ? (
    <p class="notice library__remark" data-testid="library-practice-remark">
      {line}
    </p>
  ) : null;
}
