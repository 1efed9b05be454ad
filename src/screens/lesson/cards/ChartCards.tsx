// The cards that draw a fixed chart of the music model.
import { appText } from '../../../app/texts.ts';
import type { AudioEngine } from '../../../engine/types.ts';
import {
  ACCIDENTAL_GROUP_CANCEL,
  ACCIDENTAL_GROUP_LOWER,
  ACCIDENTAL_GROUP_RAISE,
  ACCIDENTAL_PALETTE,
  BEATS,
  MAQAMAT,
  buildMaqam,
  easternNameOf,
  formatNumber,
  parseNoteSpec,
  type SpelledNote,
} from '../../../music/index.ts';
import { REGISTER_NOTE_MILLIS } from './playback.ts';
import { TextTable } from './TableCard.tsx';

const ACCIDENTAL_TABLES = [
  { group: ACCIDENTAL_GROUP_RAISE, title: 'lesson.accidentals.raise' },
  { group: ACCIDENTAL_GROUP_LOWER, title: 'lesson.accidentals.lower' },
  { group: ACCIDENTAL_GROUP_CANCEL, title: 'lesson.accidentals.cancel' },
];

export function AccidentalsCard() {
  return (
    <div class="chart chart--accidentals">
      {ACCIDENTAL_TABLES.map(({ group, title }) => (
        <TextTable
          key={group}
          title={appText(title)}
          rows={ACCIDENTAL_PALETTE.filter((a) => a.group === group).map((a) => [
            <span class="chart__glyph">{a.glyph}</span>,
            a.nameAr,
            a.sizeAr,
            a.glossEn ? (
              <span lang="en" dir="ltr">
                {a.glossEn}
              </span>
            ) : (
              ''
            ),
          ])}
        />
      ))}
    </div>
  );
}

export function DurationsCard() {
  return (
    <TextTable
      headers={[
        appText('lesson.durations.glyph'),
        appText('lesson.durations.name'),
        appText('lesson.durations.french'),
        appText('lesson.durations.beats'),
      ]}
      rows={BEATS.map((b) => [
        <span class="chart__glyph chart__glyph--music">{b.glyph}</span>,
        b.nameAr,
        <span lang="fr" dir="ltr">
          {b.nameFr}
        </span>,
        formatNumber(b.beats),
      ])}
    />
  );
}

function solfegeOf(note: SpelledNote): string {
  return note.accidental.id === 'natural' ? note.solfege : `${note.solfege} ${note.accidental.nameAr}`;
}

/** Rast's octave with the degrees below it down to yakah and above it up to the octave over nawa. */
const LADDER_BELOW = ['G3', 'A3', 'Bd3'];
const LADDER_ABOVE = ['D5', 'Ed5', 'F5', 'G5'];

/** Each name belongs to one octave, so the table gives the register beside it. */
export function EasternNamesCard() {
  const notes = [...LADDER_BELOW.map(parseNoteSpec), ...buildMaqam(MAQAMAT.rast), ...LADDER_ABOVE.map(parseNoteSpec)];
  return (
    <TextTable
      headers={[
        appText('lesson.easternNames.solfege'),
        appText('lesson.easternNames.eastern'),
        appText('lesson.easternNames.register'),
        appText('lesson.easternNames.written'),
      ]}
      rows={notes.map((note) => [
        solfegeOf(note),
        easternNameOf(note.qIndex) ?? '',
        note.register,
        <span dir="ltr">{note.latin}</span>,
      ])}
    />
  );
}

export const REGISTER_NOTES = [
  { key: 'low', spec: 'F2' },
  { key: 'base', spec: 'D3' },
  { key: 'middle', spec: 'C4' },
  { key: 'answer', spec: 'C5' },
  { key: 'high', spec: 'C6' },
] as const;

export function RegistersCard({ engine }: { engine: AudioEngine }) {
  return (
    <div class="registers">
      {REGISTER_NOTES.map(({ key, spec }) => {
        const note = parseNoteSpec(spec);
        const name = appText(`lesson.registers.${key}`);
        // Each button plays its note: the play sign says so, and the title and name say what is heard.
        return (
          <button
            key={key}
            type="button"
            class="btn registers__note"
            title={appText('lesson.playNote', { name })}
            aria-label={`${appText('lesson.playNote', { name })} (${note.latin})`}
            onClick={() => engine.playTone(note.qIndex, REGISTER_NOTE_MILLIS).catch(() => {})}
          >
            <span class="registers__name">
              <span class="registers__play" aria-hidden="true">
                ▶{' '}
              </span>
              {name}
            </span>
            <span class="registers__written" dir="ltr">
              {note.latin}
            </span>
          </button>
        );
      })}
    </div>
  );
}
