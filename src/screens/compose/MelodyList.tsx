// The learner's saved melodies ("ألحانك"): each one can be heard, opened for
// editing, practised as an exercise, or deleted at once.
import { learnerStore, useLearnerStore } from '../../app/learner.ts';
import type { Route } from '../../app/route.ts';
import { bridge } from '../../engine/bridge.ts';
import type { AudioEngine } from '../../engine/types.ts';
import { midiFile, musicXmlFile } from '../../compose/export/index.ts';
import { formatNumber } from '../../music/index.ts';
import { downloadBytes } from '../settings/download.ts';
import { playSavedMelody } from '../melody/playback.ts';
import { soundingNotesPhrase } from '../melody/practice.ts';
import { melodyText } from '../melody/texts.ts';
import '../Melody.css';

export interface MelodyListProps {
  navigate: (route: Route) => void;
  engine?: Pick<AudioEngine, 'playMelody' | 'playTone' | 'stopMelody'>;
}

export function MelodyList({ navigate, engine = bridge }: MelodyListProps) {
  const { melodies } = useLearnerStore();
  return (
    <section class="card melody-list" aria-labelledby="melody-list-title" data-testid="melody-list">
      <h2 id="melody-list-title" class="melody-list__title">
        {melodyText('melodies.title')}
      </h2>
      {melodies.length === 0 ? (
        <p class="melody-list__empty">{melodyText('melodies.empty')}</p>
      ) : (
        <ul class="melody-list__items">
          {/* Newest first: the one just saved is the one looked for. */}
          {[...melodies].reverse().map((m) => (
            <li key={m.id} class="melody-list__item" data-testid="melody-item" data-id={m.id}>
              <span class="melody-list__line">
                <span class="melody-list__name">{m.nameAr}</span>
                {` · ${soundingNotesPhrase(m.notes)} · ${formatNumber(m.bpm)}`}
              </span>
              <span class="melody-list__actions">
                <button
                  type="button"
                  class="btn btn--ghost"
                  title={melodyText('melodies.playTitle')}
                  aria-label={`${melodyText('melodies.playTitle')} ${m.nameAr}`}
                  onClick={() => void playSavedMelody(engine, m)}
                >
                  {melodyText('melodies.play')}
                </button>
                <button type="button" class="btn btn--ghost" onClick={() => navigate({ name: 'compose', id: m.id })}>
                  {melodyText('melodies.edit')}
                </button>
                <button type="button" class="btn" onClick={() => navigate({ name: 'melody', id: m.id })}>
                  {melodyText('melodies.practise')}
                </button>
                <button
                  type="button"
                  class="btn btn--ghost"
                  title={melodyText('melodies.exportXmlTitle')}
                  data-testid="melody-export-xml"
                  onClick={() => {
                    const file = musicXmlFile(m);
                    downloadBytes(file.filename, file.bytes, file.mime);
                  }}
                >
                  {melodyText('melodies.exportXml')}
                </button>
                <button
                  type="button"
                  class="btn btn--ghost"
                  title={melodyText('melodies.exportMidiTitle')}
                  data-testid="melody-export-midi"
                  onClick={() => {
                    const file = midiFile(m);
                    downloadBytes(file.filename, file.bytes, file.mime);
                  }}
                >
                  {melodyText('melodies.exportMidi')}
                </button>
                <button
                  type="button"
                  class="btn btn--ghost melody-list__remove"
                  title={melodyText('melodies.removeTitle')}
                  aria-label={`${melodyText('melodies.removeTitle')} ${m.nameAr}`}
                  onClick={() => learnerStore.deleteMelody(m.id)}
                >
                  {melodyText('melodies.remove')}
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
