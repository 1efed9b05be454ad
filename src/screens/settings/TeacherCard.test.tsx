// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { buttonByText, cleanUp, click, mount, settle } from '../../app/testDom.ts';
import { teachingTexts } from '../../messages/teaching.ts';
import { boundaryDate } from '../../teaching/model.ts';
import { fakeTeachingService, ok, refused, teachingLink } from '../../teaching/testService.ts';
import { submit, type } from '../rooms/testService.ts';
import { TeacherCard } from './TeacherCard.tsx';

const t = teachingTexts.teaching.mine;

afterEach(cleanUp);

/** A service whose `teaching_mine` answers with the lists in turn (the last one repeats). */
function scripted(...learnings: unknown[][]) {
  const queue = [...learnings];
  return fakeTeachingService({
    teaching_mine: () => ok({ isTeacher: false, teaching: [], learning: queue.length > 1 ? queue.shift() : queue[0] }),
  });
}

async function open(service: ReturnType<typeof fakeTeachingService>, onSharing = () => {}) {
  const root = await mount(<TeacherCard service={service.service} onSharing={onSharing} instrumentId="violin" />);
  await settle();
  return root;
}

const proposal = teachingLink({ id: 3, status: 'pending', askedBy: 'teacher' });

describe('the learner’s teacher card', () => {
  it('shows a proposal with what accepting means, and reloads after the answer', async () => {
    const service = scripted([proposal], [teachingLink({ id: 3 })]);
    const root = await open(service);
    const item = root.querySelector('[data-testid="teacher-proposal"]')!;
    expect(item.textContent).toContain('الأستاذ كريم يطلب أن يكون معلّمك في عود.');
    expect(item.querySelector('strong')?.textContent).toBe(t.proposalBold);
    expect(item.textContent).toContain(t.proposalNote);
    expect(item.textContent).toContain(t.proposalTail);
    expect(root.textContent).not.toContain(t.none);
    await click(buttonByText(root, t.accept));
    await settle();
    expect(service.of('teaching_respond')).toEqual([{ id: 3, accept: true }]);
    expect(service.commands()).toEqual(['teaching_mine', 'teaching_respond', 'teaching_mine']);
    expect(root.querySelector('[data-testid="teacher-proposal"]')).toBeNull();
    expect(root.querySelector('[data-testid="teacher-active"]')).not.toBeNull();
  });

  it('refuses, shows the service’s message on failure, and still reloads', async () => {
    const service = scripted([proposal]);
    service.handlers.teaching_respond = () => refused('لم يعد هذا الطلب قائماً.');
    const root = await open(service);
    await click(buttonByText(root, t.refuse));
    await settle();
    expect(service.of('teaching_respond')).toEqual([{ id: 3, accept: false }]);
    expect(root.querySelector('[data-testid="teacher-card-warning"]')?.textContent).toBe('لم يعد هذا الطلب قائماً.');
    expect(service.commands().at(-1)).toBe('teaching_mine');
  });

  it('switches sharing on for the chosen period, tells the sync, and shows the boundary', async () => {
    const until = '2026-09-18T10:00:00.000Z';
    const service = scripted([teachingLink({ id: 9 })], [teachingLink({ id: 9, sharesUntil: until })]);
    const onSharing = vi.fn();
    const root = await open(service, onSharing);
    const active = root.querySelector('[data-testid="teacher-active"]')!;
    expect(active.textContent).toContain(t.sees);
    expect(active.textContent).toContain(t.keeps);
    expect(root.querySelector('[data-testid="teacher-boundary"]')).toBeNull();
    await click(buttonByText(active, t.months3));
    await settle();
    expect(service.of('teaching_sharing')).toEqual([{ id: 9, on: true, days: 90 }]);
    expect(onSharing).toHaveBeenCalledTimes(1);
    expect(root.querySelector('[data-testid="teacher-boundary"]')?.textContent).toBe(`ما قبل ${boundaryDate(until)} لا يراه.`);
    await click(buttonByText(root, t.end));
    await settle();
    expect(service.of('teaching_end')).toEqual([{ id: 9 }]);
  });

  it.each([
    ['pending', true],
    ['active', false],
  ])('shows a refused person (link %s: %s) with the way to let them ask again', async (status, shown) => {
    const service = scripted([teachingLink({ id: 4, status, askedBy: 'teacher', blocked: true })]);
    const root = await open(service);
    const line = root.querySelector('[data-testid="teacher-blocked"]');
    expect(line !== null).toBe(shown);
    if (!line) return;
    expect(line.textContent).toContain('منعتَ الأستاذ كريم من طلبك مرّة أخرى.');
    await click(buttonByText(line, t.unblock));
    await settle();
    expect(service.of('teaching_unblock')).toEqual([{ id: 4 }]);
  });

  it('says there is no teacher yet, and asks one by user name through the form', async () => {
    const service = scripted([], [teachingLink({ status: 'pending', askedBy: 'student', instrumentId: 'qanun' })]);
    const root = await open(service);
    expect(root.querySelector('[data-testid="teacher-none"]')?.textContent).toBe(t.none);
    await click(buttonByText(root, t.ask));
    const form = root.querySelector('[data-testid="teacher-ask-form"]')!;
    expect(form.textContent).toContain(t.username);
    expect(form.querySelector('input')?.placeholder).toBe(t.usernamePlaceholder);
    expect(form.querySelector('select')?.value).toBe('violin');
    expect([...form.querySelectorAll('option')].map((o) => o.value)).toEqual(['oud', 'oud6', 'violin', 'qanun', 'voice']);
    await type(form.querySelector('input'), '  karim ');
    const select = form.querySelector('select')!;
    await act(() => {
      select.value = 'qanun';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await submit(form);
    await settle();
    expect(service.of('teaching_request')).toEqual([{ username: 'karim', instrumentId: 'qanun', direction: 'student' }]);
    expect(root.querySelector('[data-testid="teacher-ask-form"]')).toBeNull();
    expect(root.querySelector('[data-testid="teacher-waiting"]')?.textContent).toBe('بانتظار ردّ الأستاذ كريم على طلبك في قانون.');
  });
});
