// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { learnerStore } from '../app/learner.ts';
import { cleanUp, click, mountNow as mount } from '../app/testDom.ts';
import type { AudioEngine, PlaybackNote } from '../engine/types.ts';
import type { NewMelody } from '../store/types.ts';
import { MelodyList } from './compose/MelodyList.tsx';
import { MelodyScreen } from './Melody.tsx';

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  await cleanUp();
});

const note = (q: number, beats = 1, rest = false) => ({ q, beats, rest, edited: false });
const buttonByText = (el: Element, label: string) => [...el.querySelectorAll('button')].find((b) => b.textContent === label);

/** Sits one octave below the oud: the screen moves it up. */
const lowMelody: NewMelody = { nameAr: 'دندنة المساء', bpm: 120, notes: [note(72), note(76), note(72, 1, true), note(80)] };

describe('the melody practice screen', () => {
  it('says so for a melody that is not there, with the way back to composing', async () => {
    const navigate = vi.fn();
    const el = mount(<MelodyScreen id="mgone" navigate={navigate} />);
    expect(el.textContent).toContain('لم أجد هذا اللحن. لعلّه حُذف.');
    expect(el.querySelector('[data-testid="exercise-start"]')).toBeNull();
    await click(buttonByText(el, '→ التلحين'));
    expect(navigate).toHaveBeenCalledWith({ name: 'compose' });
  });

  it('moves a low melody into reach, lets the learner see it as written, and opens it for editing', async () => {
    const id = learnerStore.addMelody(lowMelody);
    learnerStore.addAttempt({ exerciseId: `melody:${id}`, startedAt: '2026-03-01T10:00:00Z', score: 64, passed: false, verdicts: [] });
    learnerStore.addAttempt({ exerciseId: `melody:${id}`, startedAt: '2026-03-01T10:00:00Z', score: 99, passed: true, verdicts: [], instrumentId: 'violin' });
    const navigate = vi.fn();
    const el = mount(<MelodyScreen id={id} navigate={navigate} />);
    expect(el.querySelector('h1')?.textContent).toBe('دندنة المساء');
    expect(el.textContent).toContain('لحنك، على العود');
    // Only the oud's attempt counts while the oud is chosen.
    expect(el.querySelector('[data-testid="melody-best"]')?.textContent).toBe('أفضل نتيجة لك على هذا اللحن: ٦٤٪');
    expect(el.textContent).toContain('فنقلته ١ أوكتاف أعلى');
    expect(el.querySelector('[data-testid="exercise-start"]')).not.toBeNull();

    await click(buttonByText(el, 'أرِني إيّاه كما كتبته'));
    expect(el.textContent).toContain('هذا اللحن كما كتبته لا يقع على زند العود.');
    expect(el.querySelector('[data-testid="exercise-start"]')).toBeNull();
    await click(buttonByText(el, 'انقله إلى مدى العود'));
    expect(el.querySelector('[data-testid="exercise-start"]')).not.toBeNull();

    await click(buttonByText(el, 'عدّل'));
    expect(navigate).toHaveBeenCalledWith({ name: 'compose', id });
  });

  it('plays a melody wider than the oud without its unreachable notes on request, and puts them back', async () => {
    const id = learnerStore.addMelody({ nameAr: 'واسع', bpm: 90, notes: [note(82), note(100), note(120), note(170)] });
    const el = mount(<MelodyScreen id={id} navigate={() => {}} />);
    expect(el.textContent).toContain('هذه النغمات خارج المدى:');
    expect(el.textContent).toContain('نغمة واحدة خارج المدى من أصل ٤.');
    expect(el.querySelector('[data-testid="exercise-start"]')).toBeNull();
    await click(buttonByText(el, 'اعزفها بدونها'));
    expect(el.textContent).toContain('حُذفت ١ نغمة خارج مدى الآلة، وبقي ٣.');
    expect(el.querySelector('[data-testid="exercise-start"]')).not.toBeNull();
    await click(buttonByText(el, 'أعِدها'));
    expect(el.querySelector('[data-testid="exercise-start"]')).toBeNull();
  });

  it('grades a take on the melody and stores it under the melody', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
    const id = learnerStore.addMelody(lowMelody);
    const el = mount(<MelodyScreen id={id} navigate={() => {}} />);
    await act(async () => buttonByText(el, 'جرّب أداءً محاكياً مضبوطاً')!.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(el.querySelector('[data-testid="result-score"]')?.textContent).toBe('١٠٠٪');
    const stored = learnerStore.attemptsFor(`melody:${id}`);
    expect(stored.map((a) => [a.score, a.verdicts.map((v) => v.qIndex)])).toEqual([[100, [96, 100, 104]]]);
    expect(el.querySelector('[data-testid="melody-best"]')?.textContent).toBe('أفضل نتيجة لك على هذا اللحن: ١٠٠٪');
  });

  it('without a melody lists the saved ones', () => {
    learnerStore.addMelody(lowMelody);
    const el = mount(<MelodyScreen navigate={() => {}} />);
    expect(el.querySelector('[data-testid="melody-list"]')?.textContent).toContain('دندنة المساء');
  });
});

describe('the list of saved melodies', () => {
  function fakeEngine(playsMelodies: boolean) {
    const melodies: PlaybackNote[][] = [];
    const tones: [number, number | undefined][] = [];
    const engine: Pick<AudioEngine, 'playMelody' | 'playTone' | 'stopMelody'> = {
      playMelody: async (notes) => {
        melodies.push(notes);
        return playsMelodies;
      },
      playTone: async (q, ms) => void tones.push([q, ms]),
      stopMelody: async () => {},
    };
    return { engine, melodies, tones };
  }

  it('shows each melody with its sounding notes in words and its tempo, and leads to practice and editing', async () => {
    const first = learnerStore.addMelody({ nameAr: 'الأول', bpm: 60, notes: [note(120), note(124, 1, true)] });
    vi.spyOn(Date, 'now').mockReturnValue(Date.now() + 5000);
    const second = learnerStore.addMelody({ nameAr: 'الثاني', bpm: 96, notes: [120, 124, 128, 130, 134, 138, 140, 144, 146, 148, 150].map((q) => note(q)) });
    const navigate = vi.fn();
    const el = mount(<MelodyList navigate={navigate} engine={fakeEngine(true).engine} />);
    const rows = [...el.querySelectorAll('[data-testid="melody-item"]')];
    expect(rows.map((r) => r.querySelector('.melody-list__line')?.textContent)).toEqual([
      'الثاني · ١١ نغمة · ٩٦',
      'الأول · نغمة واحدة · ٦٠',
    ]);
    await click(buttonByText(rows[1], 'تمرّن عليه'));
    expect(navigate).toHaveBeenLastCalledWith({ name: 'melody', id: first });
    await click(buttonByText(rows[0], 'عدّل'));
    expect(navigate).toHaveBeenLastCalledWith({ name: 'compose', id: second });
  });

  it('deletes at once, without asking', async () => {
    const id = learnerStore.addMelody(lowMelody);
    const el = mount(<MelodyList navigate={() => {}} />);
    await click(el.querySelector('.melody-list__remove'));
    expect(learnerStore.findMelody(id)).toBeNull();
    expect(el.querySelector('[data-testid="melody-item"]')).toBeNull();
  });

  it('plays a melody in one command, or tone by tone where that is missing', async () => {
    learnerStore.addMelody({ nameAr: 'قصير', bpm: 120, notes: [note(120), note(124, 0.5, true), note(128, 0.25)] });
    const whole = fakeEngine(true);
    const el = mount(<MelodyList navigate={() => {}} engine={whole.engine} />);
    await act(async () => buttonByText(el, '▶')!.click());
    expect(whole.melodies).toEqual([
      [
        { qIndex: 120, atMillis: 0, millis: 470 },
        { qIndex: 128, atMillis: 750, millis: 120 },
      ],
    ]);
    expect(whole.tones).toEqual([]);
    await cleanUp();

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    learnerStore.addMelody({ nameAr: 'قصير', bpm: 120, notes: [note(120), note(124, 0.5, true), note(128, 0.25)] });
    const tones = fakeEngine(false);
    const el2 = mount(<MelodyList navigate={() => {}} engine={tones.engine} />);
    await act(async () => buttonByText(el2, '▶')!.click());
    expect(tones.tones).toEqual([[120, 470]]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(749);
    });
    expect(tones.tones).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(tones.tones).toEqual([
      [120, 470],
      [128, 120],
    ]);
  });
});
