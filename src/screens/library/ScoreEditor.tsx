// Correcting a library score: moves of the selected note and of the whole
// score, values, rests, the title and the tempo, with undo, playback and the
// save back to the service.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { AudioEngine } from '../../engine/types.ts';
import {
  BPM_HIGH,
  BPM_LOW,
  TITLE_MAX,
  ScorePlayer,
  addAfter,
  allOctaveDown,
  allOctaveUp,
  hasChanges,
  invalidReason,
  libraryText,
  longer,
  moveAll,
  moveSelected,
  noteValueLabel,
  parseLibraryScore,
  removeSelected,
  savedAs,
  select,
  setBpm,
  setTitle,
  shorter,
  startEditing,
  toggleRest,
  undo,
  updateRequest,
  type EditorState,
  type LibraryScore,
  type ScoreNote,
} from '../../library/index.ts';
import { spellMelody, toArabicIndicDigits, type Instrument, type SpelledNote } from '../../music/index.ts';
import type { LibraryDeps } from './deps.ts';
import { ScoreStaff } from './ScoreStaff.tsx';

/** How long a chip's note sounds when chosen. */
const CHIP_TONE_MS = 500;

function solfegeOf(note: SpelledNote): string {
  return note.accidental.id === 'natural' ? note.solfege : `${note.solfege} ${note.accidental.nameAr}`;
}

/** Each note's solfège as the melody spells it, null for a rest. */
export function solfegeNames(notes: readonly ScoreNote[]): (string | null)[] {
  const spelled = spellMelody(notes.filter((n) => !n.rest).map((n) => n.q));
  let k = 0;
  return notes.map((n) => (n.rest ? null : solfegeOf(spelled[k++])));
}

export interface ScoreEditorProps {
  score: LibraryScore;
  deps: LibraryDeps;
  engine: Pick<AudioEngine, 'playMelody' | 'playTone' | 'stopMelody'>;
  instrument: Pick<Instrument, 'writtenOctaves'>;
  onSaved: (score: LibraryScore) => void;
  onClose: () => void;
}

export function ScoreEditor({ score, deps, engine, instrument, onSaved, onClose }: ScoreEditorProps) {
  const [base, setBase] = useState(score);
  const [state, setState] = useState<EditorState>(() => startEditing(score));
  const [saving, setSaving] = useState(false);
  const [playing, setPlaying] = useState(false);
  const player = useMemo(() => new ScorePlayer(engine), [engine]);
  // Leaving the editor stops what it plays.
  useEffect(() => () => player.stop(), [player]);

  const names = useMemo(() => solfegeNames(state.notes), [state.notes]);
  const apply = (next: EditorState | null) => {
    if (next) setState(next);
  };
  const sel = state.selected;
  const current = sel !== null ? state.notes[sel] : null;
  const invalid = invalidReason(state.notes);
  const changed = hasChanges(state, base);

  const play = (from: number) => {
    setPlaying(true);
    void player.play(state.notes, state.bpm, from, () => setPlaying(false));
  };
  const stop = () => {
    player.stop();
    setPlaying(false);
  };
  const choose = (i: number) => {
    setState((s) => select(s, i));
    const note = state.notes[i];
    if (!note.rest) void engine.playTone(note.q, CHIP_TONE_MS).catch(() => undefined);
  };

  const save = async () => {
    if (saving || !changed || invalid) return;
    setSaving(true);
    const result = await deps.call('score_update', updateRequest(state, base));
    setSaving(false);
    if (!result.ok) {
      setState((s) => ({ ...s, error: result.message }));
      return;
    }
    const value = result.value as { score?: unknown } | null;
    const saved = parseLibraryScore(value && typeof value === 'object' ? value.score : undefined);
    if (!saved) {
      setState((s) => ({ ...s, error: libraryText('library.editor.oddReply') }));
      return;
    }
    setBase(saved);
    setState((s) => savedAs(saved, s));
    onSaved(saved);
  };

  const moveButton = (label: string, steps: number, title?: string) => (
    <button
      type="button"
      class="btn"
      title={title}
      disabled={!current || current.rest}
      onClick={() => apply(moveSelected(state, steps))}
    >
      {libraryText(label)}
    </button>
  );

  return (
    <div class="card library__editor" data-testid="library-editor">
      <h2 class="library__card-title">{libraryText('library.editor.title')}</h2>
      <p class="library__note">{libraryText('library.editor.note')}</p>
      <ScoreStaff notes={state.notes} bpm={state.bpm} instrument={instrument} activeIndex={sel} />

      <div class="library__chips" role="group">
        {state.notes.map((n, i) => (
          <button
            key={i}
            type="button"
            class={`chip library__chip${i === sel ? ' library__chip--on' : ''}${n.rest ? ' library__chip--rest' : ''}`}
            aria-pressed={i === sel}
            data-testid="library-chip"
            onClick={() => choose(i)}
          >
            {names[i] ?? libraryText('library.editor.rest')}
            <span class="library__chip-value"> {noteValueLabel(n.beats)}</span>
          </button>
        ))}
      </div>

      {current && sel !== null && (
        <>
          <p class="library__position" data-testid="library-position">
            {libraryText('library.editor.position', {
              position: toArabicIndicDigits(sel + 1),
              count: toArabicIndicDigits(state.notes.length),
            }) + (names[sel] ? libraryText('library.separator') + names[sel] : '')}
          </p>
          <div class="library__actions" role="group">
            {moveButton('library.editor.quarterUp', 1, libraryText('library.editor.quarterUpTitle'))}
            {moveButton('library.editor.quarterDown', -1, libraryText('library.editor.quarterDownTitle'))}
            {moveButton('library.editor.halfUp', 2)}
            {moveButton('library.editor.halfDown', -2)}
            {moveButton('library.editor.octaveUp', 24)}
            {moveButton('library.editor.octaveDown', -24)}
          </div>
          <div class="library__actions" role="group">
            <button type="button" class="btn" onClick={() => apply(longer(state))}>
              {libraryText('library.editor.longer')}
            </button>
            <button type="button" class="btn" onClick={() => apply(shorter(state))}>
              {libraryText('library.editor.shorter')}
            </button>
            <button type="button" class="btn" onClick={() => apply(toggleRest(state))}>
              {libraryText(current.rest ? 'library.editor.toNote' : 'library.editor.toRest')}
            </button>
            <button type="button" class="btn" onClick={() => apply(addAfter(state))}>
              {libraryText('library.editor.addAfter')}
            </button>
            <button
              type="button"
              class="btn btn--danger"
              disabled={state.notes.length <= 1}
              onClick={() => apply(removeSelected(state))}
            >
              {libraryText('library.editor.remove')}
            </button>
          </div>
        </>
      )}

      <div class="library__actions" role="group">
        <button type="button" class="btn" onClick={() => apply(allOctaveUp(state))}>
          {libraryText('library.editor.allOctaveUp')}
        </button>
        <button type="button" class="btn" onClick={() => apply(allOctaveDown(state))}>
          {libraryText('library.editor.allOctaveDown')}
        </button>
        <button type="button" class="btn" onClick={() => apply(moveAll(state, 1))}>
          {libraryText('library.editor.allQuarterUp')}
        </button>
        <button type="button" class="btn" onClick={() => apply(moveAll(state, -1))}>
          {libraryText('library.editor.allQuarterDown')}
        </button>
      </div>

      <div class="library__fields">
        <label class="library__field">
          <span>{libraryText('library.editor.titleField')}</span>
          <input
            type="text"
            maxLength={TITLE_MAX}
            value={state.title}
            data-testid="library-title"
            onInput={(e) => setState((s) => setTitle(s, (e.currentTarget as HTMLInputElement).value))}
          />
        </label>
        <label class="library__field">
          <span>{libraryText('library.editor.tempo', { tempo: toArabicIndicDigits(state.bpm) })}</span>
          <input
            type="range"
            min={BPM_LOW}
            max={BPM_HIGH}
            step={1}
            value={state.bpm}
            data-testid="library-tempo"
            onInput={(e) => apply(setBpm(state, Number((e.currentTarget as HTMLInputElement).value)))}
          />
        </label>
      </div>

      <div class="library__actions" role="group">
        <button type="button" class="btn" onClick={() => play(0)}>
          {libraryText('library.editor.playAll')}
        </button>
        <button type="button" class="btn" disabled={sel === null} onClick={() => sel !== null && play(sel)}>
          {libraryText('library.editor.playFrom')}
        </button>
        <button type="button" class="btn" disabled={!playing} onClick={stop}>
          {libraryText('library.editor.stop')}
        </button>
        <button
          type="button"
          class="btn"
          disabled={state.history.length === 0}
          data-testid="library-undo"
          onClick={() => apply(undo(state))}
        >
          {libraryText('library.editor.undo')}
        </button>
      </div>

      {invalid && (
        <p class="notice notice--warning" data-testid="library-invalid">
          {libraryText(`library.editor.invalid.${invalid}`)}
        </p>
      )}
      {state.error && (
        <p class="notice notice--warning" role="alert" data-testid="library-editor-error">
          {state.error}
        </p>
      )}

      <div class="library__actions" role="group">
        <button
          type="button"
          class="btn btn--primary"
          disabled={saving || !changed || invalid !== null}
          data-testid="library-save"
          onClick={() => void save()}
        >
          {libraryText(saving ? 'library.editor.saving' : 'library.editor.save')}
        </button>
        <button
          type="button"
          class="btn"
          data-testid="library-close"
          onClick={() => {
            stop();
            onClose();
          }}
        >
          {libraryText(changed ? 'library.editor.closeUnsaved' : 'library.editor.close')}
        </button>
      </div>
      <p class="library__footer">{libraryText('library.editor.footer')}</p>
    </div>
  );
}
