// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { buttonByText, cleanUp, mount } from '../../app/testDom.ts';
import { teachingTexts } from '../../messages/teaching.ts';
import type { PhotoTools } from '../../teaching/photo.ts';
import { fakeTeachingService, ok, refused } from '../../teaching/testService.ts';
import { TeacherProfileCard } from './TeacherProfileCard.tsx';

const t = teachingTexts.teaching.profile;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(async () => {
  vi.useRealTimers();
  await cleanUp();
});

const run = async (ms = 0) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

const stored = { nameAr: 'كريم', bioAr: 'أعلّم العود.', whereAr: 'دمشق', instruments: ['oud'], photo: '', listed: false, accepting: true };

/** Photo tools whose JPEG is always `length` characters long. */
const photoTools = (length: number): PhotoTools => ({
  decode: async () => ({ width: 1000, height: 800, source: null }),
  canvas: () => ({ drawImage: () => {}, toDataURL: () => 'data:image/jpeg;base64,' + 'A'.repeat(length) }),
});

async function open(service: ReturnType<typeof fakeTeachingService>, tools = photoTools(1000)) {
  const root = await mount(<TeacherProfileCard service={service.service} photoTools={tools} />);
  await run();
  return root;
}

async function choose(root: HTMLElement, file: File) {
  const input = root.querySelector<HTMLInputElement>('[data-testid="teacher-profile-file"]')!;
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  await act(() => {
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await run();
}

describe('the teacher’s profile card', () => {
  it('saves the whole page at once when listed is switched, and shows "حُفظ" for 2 s', async () => {
    const service = fakeTeachingService({ teaching_profile: () => ok({ profile: stored }) });
    const root = await open(service);
    expect(root.textContent).toContain(t.listedNote);
    expect(root.textContent).not.toContain(t.accepting);
    const listed = root.querySelector<HTMLInputElement>('[data-testid="teacher-profile-listed"]')!;
    await act(() => {
      listed.click();
    });
    await run();
    const { nameAr: _, ...fields } = stored;
    expect(service.of('teaching_profile_save')).toEqual([{ ...fields, listed: true }]);
    expect(root.querySelector('[data-testid="teacher-profile-saved"]')?.textContent).toBe(t.saved);
    expect(root.textContent).toContain(t.accepting);
    await run(1999);
    expect(root.querySelector('[data-testid="teacher-profile-saved"]')).not.toBeNull();
    await run(1);
    expect(root.querySelector('[data-testid="teacher-profile-saved"]')).toBeNull();
  });

  it('saves a new photo at once, and refuses one it cannot make small enough', async () => {
    const service = fakeTeachingService({ teaching_profile: () => ok({ profile: stored }) });
    const root = await open(service);
    await choose(root, new File(['x'], 'me.jpg', { type: 'image/jpeg' }));
    expect(service.of('teaching_profile_save')[0].photo).toMatch(/^data:image\/jpeg;base64,A{1000}$/u);

    const busy = fakeTeachingService({ teaching_profile: () => ok({ profile: stored }) });
    const root2 = await open(busy, photoTools(200_000));
    await choose(root2, new File(['x'], 'busy.jpg', { type: 'image/jpeg' }));
    expect(busy.of('teaching_profile_save')).toEqual([]);
    expect(root2.querySelector('[data-testid="teacher-profile-warning"]')?.textContent).toBe(t.photoFailed);
  });

  it('keeps the texts until "احفظ", and shows a failure to load instead of the form', async () => {
    const service = fakeTeachingService({ teaching_profile: () => ok({ profile: stored }) });
    const root = await open(service);
    const area = root.querySelector('textarea')!;
    await act(() => {
      area.value = 'نبذة جديدة';
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(root.textContent).toContain('١٠ / ٦٠٠');
    expect(service.of('teaching_profile_save')).toEqual([]);
    await act(() => {
      buttonByText(root, t.save)!.click();
    });
    await run();
    expect(service.of('teaching_profile_save')[0].bioAr).toBe('نبذة جديدة');

    const failing = fakeTeachingService({ teaching_profile: () => refused('هذه الخاصية غير مفعَّلة لحسابك.') });
    const root2 = await open(failing);
    expect(root2.textContent).toContain('هذه الخاصية غير مفعَّلة لحسابك.');
    expect(root2.querySelector('textarea')).toBeNull();
  });
});
