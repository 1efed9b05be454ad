// @vitest-environment happy-dom
// The exercise screen with the camera mirror beside it. The mirror card is
// replaced by a stand-in that hands the test the props the screen gives it,
// so the test can report for the camera.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { bestOfAttempts, DEFAULT_GRADING_CONFIG, expectedNotesFor, type PlayedNote } from '../../assessment/index.ts';
import { learnerStore } from '../../app/learner.ts';
import { buttonByText, cleanUp, mountNow as mount } from '../../app/testDom.ts';
import { unusableNotes, type MirrorNotes } from '../../mirror/fusion.ts';
import type { MirrorCardProps } from '../../mirror/MirrorCard.tsx';
import { parseNoteSpec } from '../../music/index.ts';
import { ExerciseScreen, ResultCard } from '../Exercise.tsx';

const card: { props: MirrorCardProps | null } = vi.hoisted(() => ({ props: null }));

vi.mock('../../mirror/MirrorCard.tsx', () => ({
  MirrorCard: (props: MirrorCardProps) => {
    card.props = props;
    return <div data-testid="mirror-stand-in" />;
  },
}));

const EXERCISE = 'u0-e20-play-staff-ladder';
const notes = (fields: Partial<MirrorNotes> = {}): MirrorNotes => ({ ...unusableNotes(true), ...fields });

beforeEach(() => {
  card.props = null;
  // The bridge releases simulated frames by the page clock, read through performance.now.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
});

afterEach(async () => {
  await cleanUp();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function simulatedTake(el: HTMLElement) {
  await act(async () => buttonByText(el, 'جرّب أداءً محاكياً مضبوطاً')!.click());
  expect(card.props?.recording).toBe(true);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(4000);
  });
  expect(card.props?.recording).toBe(false);
}

const attempts = () => learnerStore.attemptsFor(EXERCISE);

describe('the exercise screen with the mirror on', () => {
  it('has no mirror while the setting is off', () => {
    const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
    expect(el.querySelector('[data-testid="mirror-stand-in"]')).toBeNull();
  });

  it('stores the take only once the mirror has reported on it', async () => {
    learnerStore.updateSettings({ mirror: true });
    const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
    expect(el.querySelector('.mirror-stage [data-testid="mirror-stand-in"]')).not.toBeNull();
    await simulatedTake(el);
    expect(el.querySelector('[data-testid="result-score"]')?.textContent).toBe('١٠٠٪');
    expect(attempts()).toEqual([]);
    expect(card.props?.getResult?.()?.score).toBe(100);
    await act(() => card.props!.onNotes!(notes({ attempted: false })));
    expect(attempts().map((a) => a.score)).toEqual([100]);
  });

  it('leaves no attempt when the camera saw playing and heard nothing, and says so', async () => {
    learnerStore.updateSettings({ mirror: true });
    const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
    await simulatedTake(el);
    await act(() => card.props!.onNotes!(notes({ usable: true, problem: 'heardNothingButSaw' })));
    expect(attempts()).toEqual([]);
    const shown = el.querySelector('[data-testid="mirror-notes"]');
    expect(shown?.textContent).toContain('ملاحظات المرآة');
    expect(shown?.textContent).toContain('هذه ملاحظات من الصورة ولا تدخل في نتيجة التمرين');
    expect(shown?.textContent).toContain('لم أحتسب هذه المحاولة');
  });

  it('stores a waiting take when the mirror is turned off', async () => {
    learnerStore.updateSettings({ mirror: true });
    const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
    await simulatedTake(el);
    expect(attempts()).toEqual([]);
    await act(() => learnerStore.updateSettings({ mirror: false }));
    expect(attempts()).toHaveLength(1);
    expect(el.querySelector('[data-testid="mirror-stand-in"]')).toBeNull();
  });

  it('says the camera saw too little when it ran and could not judge', async () => {
    learnerStore.updateSettings({ mirror: true });
    const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
    await simulatedTake(el);
    await act(() => card.props!.onNotes!(notes()));
    expect(el.querySelector('[data-testid="mirror-notes"]')?.textContent).toContain('لم أرَ ما يكفي لأقول شيئاً عن هذه المحاولة');
  });

  it('warns while listening once the mirror sees playing and hears nothing, for that take only', async () => {
    learnerStore.updateSettings({ mirror: true });
    const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
    const warning = () => el.querySelector('[data-testid="mirror-deafness"]')?.textContent ?? null;
    const simulate = () => act(async () => buttonByText(el, 'جرّب أداءً محاكياً مضبوطاً')!.click());
    await simulate();
    expect(warning()).toBeNull();
    await act(() => card.props!.onDeafness!());
    expect(warning()).toBe('توقّف لحظة — أراك تعزف ولا يصل إليّ صوت. راجع مدخل الصوت في الإعدادات');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(warning()).toBeNull();
    await simulate();
    expect(warning()).toBeNull();
  });

  it('offers "أرِني" on each played note while it holds the take\'s pictures, and replays one', async () => {
    learnerStore.updateSettings({ mirror: true });
    const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
    await simulatedTake(el);
    expect(el.querySelectorAll('[data-testid="verdict-replay"]')).toHaveLength(0);
    const verdicts = card.props!.getResult!()!.verdicts;
    const from = verdicts[0].played!.tStart - 1;
    const to = verdicts[verdicts.length - 1].played!.tEnd + 1;
    const frames = Array.from({ length: Math.ceil((to - from) * 12) }, (_, i) => ({ t: from + i / 12, image: `data:image/jpeg;base64,${i}` }));
    await act(() => {
      card.props!.onFilmed!(frames);
      card.props!.onNotes!(notes({ attempted: false }));
    });
    const offers = el.querySelectorAll<HTMLButtonElement>('[data-testid="verdict-replay"]');
    expect(offers).toHaveLength(verdicts.length);
    expect(offers[0].textContent).toBe('أرِني');
    await act(() => offers[1].click());
    const viewer = el.querySelector('[data-testid="replay-viewer"]');
    expect(viewer?.getAttribute('aria-label')).toBe(`${verdicts[1].expected.nameAr} — شاهد نفسك`);
    expect([...viewer!.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'أغلِق',
      'أوقف',
      'السرعة الأصلية',
      '×٠٫٥',
      '×٠٫٢٥',
    ]);
    expect(viewer?.querySelector('[aria-pressed="true"]')?.textContent).toBe('×٠٫٥');
    expect(viewer?.textContent).toContain('تُعاد تلقائياً');
    await act(() => buttonByText(viewer!, 'أغلِق')!.click());
    expect(el.querySelector('[data-testid="replay-viewer"]')).toBeNull();
  });
});

describe('a missed note the camera explained', () => {
  it('carries the camera tag and its explanation under the verdict', () => {
    const expected = expectedNotesFor(['C4', 'D4', 'E4'].map(parseNoteSpec));
    const played = (qIndex: number, tStart: number): PlayedNote => ({ qIndex, centsOffset: 0, tStart, tEnd: tStart + 0.5, conf: 0.95 });
    const choice = bestOfAttempts([played(120, 0), played(124, 1)], expected, {
      config: DEFAULT_GRADING_CONFIG,
      titleAr: 'تمرين',
      timingEnabled: false,
      t0: 0,
      family: 'plucked',
    });
    const el = mount(<ResultCard choice={choice} explanations={{ 1: 'struck', 2: 'notStruck' }} />);
    const rows = [...el.querySelectorAll('[data-testid="verdict-row"]')];
    // Only a missed note is explained, whatever else the report holds.
    expect(rows[1].querySelector('[data-testid="verdict-camera"]')).toBeNull();
    expect(rows[2].querySelector('[data-testid="verdict-camera"]')?.textContent).toBe(
      'بالكاميرالم أرَ ضربةً هنا أصلاً — المسألة في تذكّر النغمة لا في الريشة. سمِّها بصوتك قبل أن تعزفها',
    );
  });
});
