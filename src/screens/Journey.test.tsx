// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { learnerStore } from '../app/learner.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { curriculumTexts } from '../messages/curriculum.ts';
import { engineTexts } from '../messages/engine.ts';
import { journeyTexts } from '../messages/journey.ts';
import { ASKED_DEVICES_KEY, type MicPromptEnvironment } from '../engine/micPrompt.ts';
import type { Route } from '../app/route.ts';
import { JourneyScreen } from './Journey.tsx';

const J = journeyTexts.journey;
const M = engineTexts.micPrompt;
const LOCKED = curriculumTexts.curriculum.locked;

afterEach(cleanUp);

/** A browser line whose microphone permission has not been asked yet. */
function micEnvironment(outcome: 'grant' | 'deny' | 'fail', permission = 'prompt') {
  const storage = new Map<string, string>();
  const env: MicPromptEnvironment = {
    desktop: false,
    secure: true,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    microphonePermission: async () => permission,
    getUserMedia: vi.fn(async () => {
      if (outcome === 'deny') throw Object.assign(new Error('refused'), { name: 'NotAllowedError' });
      if (outcome === 'fail') throw Object.assign(new Error('busy'), { name: 'NotReadableError' });
      const track = { label: 'mic', stop: vi.fn() };
      return { getTracks: () => [track], getAudioTracks: () => [track] };
    }),
  };
  return { env, answer: () => storage.get(ASKED_DEVICES_KEY) };
}

const quietMic = () => micEnvironment('grant', 'granted').env;

async function journey(navigate: (r: Route) => void = () => {}, env: MicPromptEnvironment = quietMic()) {
  const root = await mount(<JourneyScreen navigate={navigate} micEnvironment={env} />);
  await settle();
  return root;
}

const lessonCard = (root: HTMLElement, id: string) => root.querySelector<HTMLButtonElement>(`[data-lesson="${id}"]`)!;
/** Locked rows stay focusable, so they are disabled for assistive technology rather than natively. */
const isLocked = (el: HTMLButtonElement) => el.getAttribute('aria-disabled') === 'true';
/** What a screen reader reads after the name: the text of the elements named by aria-describedby. */
const description = (el: HTMLElement) =>
  (el.getAttribute('aria-describedby') ?? '')
    .split(' ')
    .map((id) => (id ? document.getElementById(id)?.textContent : ''))
    .join(' ');

describe('journey screen', () => {
  it('draws the locks of a learner who follows the order', async () => {
    learnerStore.updateSettings({ unlockAllLessons: false });
    const root = await journey();
    expect(root.textContent).not.toContain(curriculumTexts.curriculum.allUnlocked);
    const first = lessonCard(root, 'u0-l1-staff');
    const second = lessonCard(root, 'u0-l2-registers');
    expect(isLocked(first)).toBe(false);
    expect(first.textContent).toContain(J.badge.todo);
    // The card names its unit, not the bare word for one.
    expect(first.querySelector('.lesson-card__no')?.textContent).toBe('الأساسيات · الدرس ١');
    expect(isLocked(second)).toBe(true);
    expect(second.title).toBe(LOCKED);
    expect(second.textContent).toContain(J.badge.locked);
    const octave = buttonByText(root, 'اعزف النغمة ثم جوابها')!;
    expect(isLocked(octave)).toBe(true);
    expect(octave.title).toBe(LOCKED);
    expect(octave.textContent).toContain(J.practice.locked);
    // The keyboard reaches a locked row, and a screen reader hears why it is locked.
    for (const el of [second, octave]) {
      expect(el.disabled).toBe(false);
      expect(description(el)).toBe(LOCKED);
    }
    expect(description(first)).toBe('');
  });

  it('opens nothing from a locked row', async () => {
    learnerStore.updateSettings({ unlockAllLessons: false });
    const navigate = vi.fn();
    const root = await journey(navigate);
    await click(lessonCard(root, 'u0-l2-registers'));
    await click(buttonByText(root, 'اعزف النغمة ثم جوابها'));
    expect(navigate).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'a new learner', unlock: false, done: [], progress: [], lesson: 'u0-l1-staff', title: 'ابدأ من هنا' },
    { name: 'after lesson 1', unlock: false, done: ['u0-l1-staff'], progress: [], lesson: 'u0-l2-registers', title: 'ابدأ من هنا' },
    { name: 'a lesson under way, all open', unlock: true, done: ['u0-l1-staff'], progress: ['u0-l2-registers'], lesson: 'u0-l2-registers', title: 'تابع من حيث توقّفت' },
  ])('puts one "start here" above everything else for $name, opening the next lesson', async ({ unlock, done, progress, lesson, title }) => {
    learnerStore.updateSettings({ unlockAllLessons: unlock });
    for (const id of done) learnerStore.setLessonStatus(id, 'done');
    for (const id of progress) learnerStore.setLessonStatus(id, 'inProgress');
    const navigate = vi.fn();
    const root = await journey(navigate, micEnvironment('grant').env);
    const start = root.querySelectorAll('[data-testid="start-here"]');
    expect(start).toHaveLength(1);
    // Under the head and before the notices and the units.
    const card = start[0].closest('.start-here')!;
    expect(card.previousElementSibling?.classList.contains('screen__head')).toBe(true);
    expect(card.textContent).toContain(title);
    expect(card.textContent).toContain(lessonCard(root, lesson).querySelector('.lesson-card__title')!.textContent);
    await click(start[0] as HTMLElement);
    expect(navigate).toHaveBeenLastCalledWith({ name: 'lesson', id: lesson });
  });

  it('opens the next lesson once the one before is done, and shows the statuses', async () => {
    learnerStore.updateSettings({ unlockAllLessons: false });
    learnerStore.setLessonStatus('u0-l1-staff', 'done');
    learnerStore.setLessonStatus('u0-l2-registers', 'inProgress');
    const root = await journey();
    expect(lessonCard(root, 'u0-l1-staff').textContent).toContain('✓ ' + J.badge.done);
    expect(isLocked(lessonCard(root, 'u0-l2-registers'))).toBe(false);
    expect(lessonCard(root, 'u0-l2-registers').textContent).toContain(J.badge.inProgress);
    expect(isLocked(lessonCard(root, 'u0-l3-intervals'))).toBe(true);
  });

  it('warns that every lesson is open, and opens lessons and exercises', async () => {
    const navigate = vi.fn();
    const root = await journey(navigate);
    expect(root.textContent).toContain(curriculumTexts.curriculum.allUnlocked);
    await click(lessonCard(root, 'u0-l9-eastern-names'));
    expect(navigate).toHaveBeenLastCalledWith({ name: 'lesson', id: 'u0-l9-eastern-names' });
    await click(buttonByText(root, 'اعزف النغمة ثم جوابها'));
    expect(navigate).toHaveBeenLastCalledWith({ name: 'exercise', id: 'u0-e21-play-octave' });
  });

  it('counts practice passes on the current instrument', async () => {
    learnerStore.addAttempt({ exerciseId: 'u0-e4-write-re-major', startedAt: '2025-01-01T00:00:00Z', score: 100, passed: true, verdicts: [], instrumentId: 'oud' });
    const root = await journey();
    const badge = () => root.querySelector('.practice .badge')!.textContent;
    const row = () => buttonByText(root, 'كتابة سلم ري الكبير')!;
    expect(row().textContent).toContain('✓ ' + J.practice.passed);
    expect(row().classList.contains('practice__item--passed')).toBe(true);
    const total = root.querySelectorAll('.practice')[0].querySelectorAll('li').length;
    expect(badge()).toBe(`١ / ${total.toLocaleString('ar-u-nu-arab')}`);
    learnerStore.updateSettings({ instrumentId: 'violin' });
    await settle();
    expect(row().textContent).toContain(J.practice.remaining);
    expect(badge()?.startsWith('٠ / ')).toBe(true);
  });

  it('shows the violin its own journey', async () => {
    learnerStore.updateSettings({ instrumentId: 'violin' });
    const root = await journey();
    expect(lessonCard(root, 'u0-l6v-violin-strings')).not.toBeNull();
    expect(lessonCard(root, 'u0-l6-fretboard')).toBeNull();
    // Unit 0 and the players' unit; the voice unit has nothing for the violin.
    expect(root.querySelectorAll('.journey-unit')).toHaveLength(2);
    expect(lessonCard(root, 'u2-l1v-ajnas')).not.toBeNull();
    expect(lessonCard(root, 'u2-l1-ajnas')).toBeNull();
  });
});

describe('microphone note', () => {
  const card = (root: HTMLElement) => root.querySelector('.mic-note');

  it('stays hidden when the browser already knows the answer, and keeps it', async () => {
    const { env, answer } = micEnvironment('grant', 'denied');
    const root = await journey(undefined, env);
    expect(card(root)).toBeNull();
    expect(answer()).toBe('denied');
  });

  it('asks for the microphone and closes when it is granted', async () => {
    const { env, answer } = micEnvironment('grant');
    const root = await journey(undefined, env);
    expect(card(root)?.textContent).toContain(M.body);
    expect(card(root)?.textContent).toContain(M.camera);
    await click(buttonByText(root, M.allow));
    await settle();
    expect(card(root)).toBeNull();
    expect(answer()).toBe('granted');
  });

  it('explains a refusal and offers to close', async () => {
    const { env, answer } = micEnvironment('deny');
    const root = await journey(undefined, env);
    await click(buttonByText(root, M.allow));
    await settle();
    expect(card(root)?.textContent).toContain(M.denied);
    expect(answer()).toBe('denied');
    await click(buttonByText(root, M.close));
    expect(card(root)).toBeNull();
    expect(answer()).toBe('later');
  });

  it('puts the question off for later', async () => {
    const { env, answer } = micEnvironment('fail');
    const root = await journey(undefined, env);
    await click(buttonByText(root, M.later));
    expect(card(root)).toBeNull();
    expect(answer()).toBe('later');
  });
});
