// Practising a saved melody: moved into the instrument's reach when it was
// hummed outside it, or played without the notes that cannot be reached,
// then run by the play runner. Without a melody the screen lists them all.
import { useMemo, useState } from 'preact/hooks';
import { learnerStore, useEffectiveInstrument, useLearnerStore } from '../app/learner.ts';
import { MELODY_EXERCISE_PREFIX } from '../curriculum/index.ts';
import { bridge } from '../engine/bridge.ts';
import { formatNumber } from '../music/index.ts';
import type { SavedMelody } from '../store/types.ts';
import { PlayRunner } from './Exercise.tsx';
import { MelodyList } from './compose/MelodyList.tsx';
import { exerciseText } from './exercise/texts.ts';
import { planPractice, practiceNotices, type PracticeChoices } from './melody/practice.ts';
import { melodyText } from './melody/texts.ts';
import type { ScreenProps } from './types.ts';
import './Melody.css';
import './screen.css';

export function MelodyScreen({ id, navigate }: ScreenProps) {
  const { melodies } = useLearnerStore();
  const back = (
    <button type="button" class="btn btn--ghost melody__back" onClick={() => navigate({ name: 'compose' })}>
      {/* Back points the way the page reads from: to the right. */}
      {`→ ${melodyText('melody.back')}`}
    </button>
  );
  if (!id) {
    return (
      <section class="screen melody">
        {back}
        <MelodyList navigate={navigate} />
      </section>
    );
  }
  const melody = melodies.find((m) => m.id === id);
  if (!melody) {
    return (
      <section class="screen melody">
        {back}
        <p class="notice melody__missing">{melodyText('melody.missing')}</p>
      </section>
    );
  }
  return (
    <section class="screen melody">
      {back}
      <MelodyPractice key={melody.id} melody={melody} navigate={navigate} />
    </section>
  );
}

function MelodyPractice({ melody, navigate }: { melody: SavedMelody; navigate: ScreenProps['navigate'] }) {
  const capabilities = useMemo(() => bridge.capabilities(), []);
  const instrument = useEffectiveInstrument(capabilities);
  const [choices, setChoices] = useState<PracticeChoices>({ asWritten: false, dropOut: false });
  const plan = useMemo(() => planPractice(melody, instrument, choices), [melody, instrument, choices]);
  const notices = practiceNotices(plan, choices);
  const best = learnerStore.bestScore(MELODY_EXERCISE_PREFIX + melody.id);

  return (
    <>
      <header class="screen__head melody__head">
        <div>
          <h1 class="screen__title melody__title">{melody.nameAr}</h1>
          <p class="screen__subtitle">{melodyText('melody.yours')}</p>
        </div>
        <button type="button" class="btn melody__edit" onClick={() => navigate({ name: 'compose', id: melody.id })}>
          {melodyText('melody.edit')}
        </button>
      </header>
      {best !== null && (
        <p class="melody__best" data-testid="melody-best">
          {melodyText('melody.best', { score: `${formatNumber(best)}${exerciseText('exercise.percent')}` })}
        </p>
      )}
      {notices.map((notice) => (
        <div key={notice.kind} class={`notice melody__notice melody__notice--${notice.kind}`} data-testid="melody-notice">
          {notice.lines.map((line, i) => (
            <p key={i} class="melody__notice-line">
              {line}
            </p>
          ))}
          {notice.action && (
            <button
              type="button"
              class="btn melody__notice-action"
              onClick={() => setChoices((c) => ({ ...c, ...notice.action?.choose }))}
            >
              {notice.action.label}
            </button>
          )}
        </div>
      ))}
      {plan.exercise && <PlayRunner exercise={plan.exercise} />}
    </>
  );
}
