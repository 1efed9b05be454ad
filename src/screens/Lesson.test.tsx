// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeEngine } from '../app/fakeEngine.ts';
import { learnerStore } from '../app/learner.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { curriculumTexts } from '../messages/curriculum.ts';
import { journeyTexts } from '../messages/journey.ts';
import { LessonScreen } from './Lesson.tsx';

const L = journeyTexts.lesson;

afterEach(async () => {
  vi.useRealTimers();
  await cleanUp();
});

async function lesson(id: string, navigate = vi.fn(), engine = new FakeEngine()) {
  const root = await mount(<LessonScreen id={id} navigate={navigate} engine={engine} />);
  await settle();
  return { root, navigate, engine };
}

const counter = (root: HTMLElement) => root.querySelector('.lesson__counter')?.textContent;

describe('lesson screen', () => {
  it('walks through the cards shown for the instrument, counting only those', async () => {
    const { root } = await lesson('u0-l3-intervals');
    expect(counter(root)).toBe('بطاقة ١ / ٤');
    expect(buttonByText(root, L.previous)?.disabled).toBe(true);
    for (const expected of ['بطاقة ٢ / ٤', 'بطاقة ٣ / ٤', 'بطاقة ٤ / ٤']) {
      await click(buttonByText(root, L.next));
      expect(counter(root)).toBe(expected);
    }
    expect(buttonByText(root, L.next)).toBeUndefined();
    expect(buttonByText(root, L.finish)?.textContent).toBe(L.finish);
    await click(buttonByText(root, L.previous));
    expect(counter(root)).toBe('بطاقة ٣ / ٤');
  });

  it('points back and previous to the right and next to the left, as a right-to-left page reads', async () => {
    const { root } = await lesson('u0-l3-intervals');
    expect([L.back, L.previous, L.next].map((t) => buttonByText(root, t)?.textContent)).toEqual([
      '→ رجوع إلى الرحلة',
      '→ السابق',
      'التالي ←',
    ]);
  });

  it('puts a lesson under way on opening, and stores it done with the time on finishing', async () => {
    const { root, navigate } = await lesson('u0-l2-registers');
    expect(learnerStore.lessonStatus('u0-l2-registers')).toBe('inProgress');
    await click(buttonByText(root, L.next));
    await click(buttonByText(root, L.next));
    await click(buttonByText(root, L.finish));
    const progress = learnerStore.getStore().lessons['u0-l2-registers'];
    expect(progress.status).toBe('done');
    expect(Number.isFinite(Date.parse(progress.completedAt ?? ''))).toBe(true);
    expect(navigate).toHaveBeenCalledWith({ name: 'journey' });
  });

  it('leaves a done lesson done on opening, and marks the finish button', async () => {
    learnerStore.setLessonStatus('u0-l8-rhythm', 'done');
    const { root } = await lesson('u0-l8-rhythm');
    expect(learnerStore.lessonStatus('u0-l8-rhythm')).toBe('done');
    for (let i = 0; i < 3; i++) await click(buttonByText(root, L.next));
    expect(buttonByText(root, L.finish)?.textContent).toBe('✓ ' + L.finish);
  });

  it('says so for an unknown lesson, and stores nothing', async () => {
    const { root } = await lesson('u9-none');
    expect(root.textContent).toBe(curriculumTexts.curriculum.lessonNotFound);
    expect(learnerStore.getStore().lessons).toEqual({});
  });

  it('lists the exercises with their verb and best score on this instrument', async () => {
    learnerStore.updateSettings({ instrumentId: 'voice' });
    learnerStore.addAttempt({ exerciseId: 'u0-e20s-sing-staff-ladder', startedAt: '2025-01-01T00:00:00Z', score: 64, passed: false, verdicts: [] });
    const { root, navigate } = await lesson('u0-l1-staff');
    const rows = [...root.querySelectorAll('.lesson__exercise')].map((b) => [
      b.getAttribute('data-exercise'),
      b.querySelector('.chip')?.textContent,
      b.querySelector('.badge')?.textContent,
      b.querySelector('.badge')?.classList.contains('badge--active'),
    ]);
    expect(rows).toEqual([
      ['u0-e1-staff-flashcards', 'احفظ', L.notStarted, false],
      ['u0-e20s-sing-staff-ladder', 'غنِّ', '٦٤٪', true],
    ]);
    await click(root.querySelector('[data-exercise="u0-e20s-sing-staff-ladder"]'));
    expect(navigate).toHaveBeenCalledWith({ name: 'exercise', id: 'u0-e20s-sing-staff-ladder' });
  });

  it('shows a draft lesson with its warning', async () => {
    learnerStore.updateSettings({ instrumentId: 'voice' });
    const { root } = await lesson('u1s-l2-one-note');
    expect(root.querySelector('.notice--warning')?.textContent).toBe('كتبتُ هذا الدرس بنفسي، ولم آخذه من درس — وسيُراجَع مع الأستاذ');
  });
});

describe('lesson cards', () => {
  it('plays a staff card note by note, 520 ms each, 560 ms apart', async () => {
    const { root, engine } = await lesson('u0-l1-staff');
    await click(buttonByText(root, L.next));
    vi.useFakeTimers();
    await click(buttonByText(root, L.listen));
    expect(engine.callsOf('playTone')).toEqual([[120, 520]]);
    vi.advanceTimersByTime(559);
    expect(engine.callsOf('playTone')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(engine.callsOf('playTone')).toEqual([
      [120, 520],
      [124, 520],
    ]);
    vi.advanceTimersByTime(560 * 6);
    // C major from C4 to C5.
    expect(engine.callsOf('playTone').map(([q]) => q)).toEqual([120, 124, 128, 130, 134, 138, 142, 144]);
  });

  it('stops a staff card playing when the learner moves on', async () => {
    const { root, engine } = await lesson('u0-l1-staff');
    await click(buttonByText(root, L.next));
    vi.useFakeTimers();
    await click(buttonByText(root, L.listen));
    await click(buttonByText(root, L.next));
    vi.advanceTimersByTime(5000);
    expect(engine.callsOf('playTone')).toHaveLength(1);
  });

  it('plays the five registers for 700 ms', async () => {
    const { root, engine } = await lesson('u0-l2-registers');
    await click(buttonByText(root, L.next));
    for (const name of Object.values(L.registers)) await click(buttonByText(root, name));
    expect(engine.callsOf('playTone')).toEqual([
      [82, 700],
      [100, 700],
      [120, 700],
      [144, 700],
      [168, 700],
    ]);
    expect(root.querySelector('.registers')?.textContent).toContain('F2');
    // Each button shows it plays a sound, and says which.
    for (const button of root.querySelectorAll('.registers button')) {
      expect(button.textContent?.startsWith('▶')).toBe(true);
      expect(button.getAttribute('aria-label')).toMatch(/^استمع إلى .+ \([A-G]\d\)$/u);
    }
  });

  it('steps through the cards with the arrow keys, the next card to the left', async () => {
    const { root } = await lesson('u0-l3-intervals');
    const card = root.querySelector<HTMLElement>('[data-testid="lesson-card"]')!;
    expect(card.tabIndex).toBe(0);
    const press = async (key: string, extra: KeyboardEventInit = {}) => {
      card.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra }));
      await settle();
    };
    const steps: [string, string][] = [
      ['ArrowRight', 'بطاقة ١ / ٤'],
      ['ArrowLeft', 'بطاقة ٢ / ٤'],
      ['ArrowLeft', 'بطاقة ٣ / ٤'],
      ['ArrowLeft', 'بطاقة ٤ / ٤'],
      ['ArrowLeft', 'بطاقة ٤ / ٤'],
      ['ArrowRight', 'بطاقة ٣ / ٤'],
    ];
    for (const [key, expected] of steps) {
      await press(key);
      expect([key, counter(root)]).toEqual([key, expected]);
    }
    // With a modifier the arrows are the browser's.
    await press('ArrowLeft', { altKey: true });
    expect(counter(root)).toBe('بطاقة ٣ / ٤');
  });

  it('shows a locked lesson reached by a link as locked, with the way to the lesson to take, and does not open it', async () => {
    learnerStore.updateSettings({ unlockAllLessons: false });
    learnerStore.setLessonStatus('u0-l1-staff', 'done');
    const { root, navigate } = await lesson('u0-l3-intervals');
    expect(root.querySelector('h1')?.textContent).toBe('الأبعاد');
    expect(root.querySelector('[data-testid="lesson-locked"]')?.textContent).toContain('هذا الدرس مُقفل');
    expect(counter(root)).toBeUndefined();
    expect(root.querySelector('.lesson__exercises')).toBeNull();
    expect(learnerStore.lessonStatus('u0-l3-intervals')).toBe('todo');
    await click(root.querySelector<HTMLElement>('[data-testid="lesson-locked-next"]'));
    expect(navigate).toHaveBeenLastCalledWith({ name: 'lesson', id: 'u0-l2-registers' });
  });

  it('draws the accidentals in three tables', async () => {
    const { root } = await lesson('u0-l5-accidentals');
    await click(buttonByText(root, L.next));
    const tables = [...root.querySelectorAll('.chart--accidentals table')];
    expect(tables.map((t) => [t.querySelector('caption')?.textContent, t.querySelectorAll('tbody tr').length])).toEqual([
      [L.accidentals.raise, 4],
      [L.accidentals.lower, 4],
      [L.accidentals.cancel, 1],
    ]);
    expect(tables[1].textContent).toContain('نصف بيمول');
  });

  it('draws the note values and the eastern names of rast', async () => {
    const durations = (await lesson('u0-l8-rhythm')).root;
    await click(buttonByText(durations, L.next));
    await click(buttonByText(durations, L.next));
    const rows = [...durations.querySelectorAll('tbody tr')].map((r) => [...r.querySelectorAll('td')].slice(1).map((c) => c.textContent));
    expect(rows).toEqual([
      ['روند', 'Ronde', '٤'],
      ['بلانش', 'Blanche', '٢'],
      ['نوار', 'Noire', '١'],
      ['كروش', 'Croche', '٠٫٥'],
    ]);
    await cleanUp();
    const names = (await lesson('u0-l9-eastern-names')).root;
    await click(buttonByText(names, L.next));
    const eastern = [...names.querySelectorAll('tbody tr')].map((r) => r.querySelectorAll('td')[1].textContent);
    // From yakah below rast up to the octave over nawa, each name in its own octave.
    expect(eastern).toEqual([
      'يكاه', 'عشيران', 'عراق',
      'راست', 'دوكاه', 'سيكاه', 'جهاركاه', 'نوا', 'حسيني', 'أوج', 'كردان',
      'محيّر', 'بزرك', 'ماهوران', 'جواب نوا',
    ]);
    expect(names.querySelectorAll('tbody tr')[5].textContent).toBe('مي نصف بيمولسيكاهوسطىE𝄳4');
  });

  it('draws concept chips with their English and gloss', async () => {
    const { root } = await lesson('u0-l3-intervals');
    const chips = [...root.querySelectorAll('.concept .chip')];
    expect(chips.length).toBeGreaterThan(0);
    const glossed = chips.find((c) => c.getAttribute('title'));
    expect(glossed?.querySelector('[lang="en"]')?.textContent).toMatch(/[A-Za-z]/u);
  });

  it('marks the course positions of a fretboard card on the instrument', async () => {
    const { root } = await lesson('u0-l7-first-play');
    await click(buttonByText(root, L.next));
    expect(root.querySelector('.fretboard-card svg')).not.toBeNull();
    expect(root.querySelector('.fretboard-card')?.textContent).toContain('٨');
  });
});
