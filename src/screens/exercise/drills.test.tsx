// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { FakeEngine } from '../../app/fakeEngine.ts';
import { cleanUp, mountNow as mount } from '../../app/testDom.ts';
import type { EarExercise as EarRecord, RhythmExercise as RhythmRecord } from '../../curriculum/index.ts';
import { AUDIO_EVENTS } from '../../engine/types.ts';
import { parseNoteSpec } from '../../music/index.ts';
import { LearnerStore, MemoryStorage, type NewAttempt } from '../../store/index.ts';
import { earChoices, earRounds } from './ear.ts';
import { EarExercise } from './EarExercise.tsx';
import { RhythmExercise } from './RhythmExercise.tsx';
import type { RhythmRunnerDeps } from './rhythmRunner.ts';

afterEach(cleanUp);

const T0 = new Date('2026-03-01T10:00:00Z');
const byTestId = (el: HTMLElement, id: string) => [...el.querySelectorAll<HTMLButtonElement>(`[data-testid="${id}"]`)];

describe('the rhythm exercise', () => {
  const exercise: RhythmRecord = { id: 'wahda-60', type: 'rhythm', titleAr: 'الوحدة', rhythmId: 'wahda', bpm: 60, cycles: 1, passScore: 70 };

  function setUp() {
    const engine = new FakeEngine();
    const timers: (() => void)[] = [];
    const attempts: NewAttempt[] = [];
    const deps: RhythmRunnerDeps = {
      engine,
      latestStatus: () => null,
      store: { addAttempt: (a: NewAttempt) => attempts.push(a) },
      practice: { setActive: () => {} },
      timers: { setTimeout: (cb) => timers.push(cb), clearTimeout: () => {} },
    };
    return { engine, timers, attempts, deps };
  }

  it('shows the cycle, counts in, hears the taps and shows their timing', async () => {
    const { engine, timers, attempts, deps } = setUp();
    const el = mount(<RhythmExercise exercise={exercise} deps={deps} canListen />);
    expect(el.textContent).toContain('لا أميّز الدُّم من التَّك');
    expect(el.textContent).toContain('وحدة — ٦٠ نبضة في الدقيقة — دورة واحدة');
    expect(byTestId(el, 'rhythm-cycles')[0].textContent).toBe('دم···تك···');
    await act(async () => byTestId(el, 'rhythm-start')[0].click());
    expect(el.textContent).toContain('عدّة الدخول');
    expect(byTestId(el, 'rhythm-start')[0].textContent).toBe('إيقاف');
    act(() => {
      for (let i = 0; i < 8; i++) engine.emit(AUDIO_EVENTS.tick, { t: 10 + i, beat: (i % 4) + 1, bar: Math.floor(i / 4) + 1, countIn: true });
    });
    expect(el.textContent).toContain('انقر الآن');
    act(() => {
      engine.emit(AUDIO_EVENTS.onset, { t: 18.01, strength: 60 });
      engine.emit(AUDIO_EVENTS.onset, { t: 20.09, strength: 60 });
    });
    act(() => timers.splice(0).forEach((cb) => cb()));
    expect(byTestId(el, 'result-headline')[0].textContent).toBe('أحسنت — اجتزت الوحدة بنتيجة ٨٥٪');
    expect(byTestId(el, 'verdict-row').map((r) => r.textContent)).toEqual([
      '١الضربة الأولى (دم) في وقتها✓ ممتاز',
      '٢الضربة الثانية (تك) جاءت متأخّرة ٩٠ ملّي ثانية~ جيد',
    ]);
    expect(el.querySelector('.rhythm__slot--tak.grade--good')).not.toBeNull();
    expect(attempts).toEqual([expect.objectContaining({ exerciseId: 'wahda-60', score: 85, passed: true })]);
    expect(byTestId(el, 'rhythm-start')[0].textContent).toBe('أعد المحاولة');
  });

  it('says it cannot listen on this device, and refuses an unknown rhythm or an unkeepable tempo', () => {
    const { deps } = setUp();
    const el = mount(<RhythmExercise exercise={exercise} deps={deps} canListen={false} />);
    expect(byTestId(el, 'rhythm-start')[0].disabled).toBe(true);
    expect(el.textContent).toContain('لا أستطيع الاستماع على هذا الجهاز');
    const other = mount(<RhythmExercise exercise={{ ...exercise, rhythmId: 'saidi' }} deps={deps} canListen />);
    expect(other.textContent).toBe('إيقاع غير معروف: saidi');
    for (const broken of [{ bpm: 300 }, { cycles: 0 }]) {
      const shown = mount(<RhythmExercise exercise={{ ...exercise, ...broken }} deps={deps} canListen />);
      expect(shown.textContent).toBe('سرعة هذا التمرين أو عدد دوراته غير صالح، فلا أستطيع أن أعدّ لك ولا أن أقيس توقيتك.');
    }
  });
});

describe('the ear drill', () => {
  const exercise: EarRecord = { id: 'sikah', type: 'ear', titleAr: 'سيكاه', choices: ['Eb4', 'Ed4', 'E4'], context: ['D4'], rounds: 4 };
  const SEED = 7;
  const rounds = earRounds(3, 4, SEED);
  const choices = earChoices(exercise.choices);

  it('plays the context and the note, judges each answer once, and stores the round as an attempt', () => {
    vi.useFakeTimers();
    try {
      const store = new LearnerStore(new MemoryStorage(), { now: () => T0 });
      const playTone = vi.fn(() => Promise.resolve());
      const el = mount(<EarExercise exercise={exercise} store={store} playTone={playTone} seed={SEED} />);
      expect(byTestId(el, 'ear-choice').map((b) => b.textContent)).toEqual(choices.map((c) => c.labelAr));
      act(() => byTestId(el, 'ear-hear')[0].click());
      act(() => {
        vi.advanceTimersByTime(1000);
      });
      expect(playTone.mock.calls).toEqual([
        [parseNoteSpec('D4').qIndex, 620],
        [choices[rounds[0]].note.qIndex, 620],
      ]);
      // Right on the first three rounds, wrong on the last.
      rounds.forEach((target, i) => {
        const pick = i < 3 ? target : (target + 1) % 3;
        act(() => byTestId(el, 'ear-choice')[pick].click());
        // A second tap changes nothing.
        act(() => byTestId(el, 'ear-choice')[(pick + 2) % 3].click());
        const feedback = byTestId(el, 'ear-feedback')[0].textContent ?? '';
        expect(feedback.startsWith(i < 3 ? '✓' : '✗')).toBe(true);
        act(() => el.querySelector<HTMLButtonElement>('.written__result .btn')!.click());
      });
      expect(byTestId(el, 'ear-result')[0].textContent).toContain('أحسنت — ٣ من ٤');
      const [attempt] = store.getStore().attempts;
      expect(attempt).toMatchObject({ exerciseId: 'sikah', score: 75, passed: true });
      expect(attempt.verdicts.map((v) => v.outcome)).toEqual(['matched', 'matched', 'matched', 'wrong']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows nothing to do with fewer than two choices', () => {
    const el = mount(<EarExercise exercise={{ ...exercise, choices: ['E4'] }} seed={1} />);
    expect(el.textContent).toBe('هذا التمرين بلا خيارات كافية — لا شيء أعرضه');
  });
});
