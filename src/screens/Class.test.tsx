// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { teachingTexts } from '../messages/teaching.ts';
import { TEACHER_FLAG_KEY } from '../online/tokenStore.ts';
import { fakeTeachingService, ok, refused, teachingLink } from '../teaching/testService.ts';
import { ClassScreen } from './Class.tsx';
import { signedInSession, type } from './rooms/testService.ts';

const t = teachingTexts.teaching.class;
const TODAY = new Date(2026, 11, 17, 12);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(async () => {
  vi.useRealTimers();
  await cleanUp();
});

const settleAll = async () => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
};

async function open(service: ReturnType<typeof fakeTeachingService>, session = signedInSession(true)) {
  const root = await mount(<ClassScreen navigate={() => {}} service={service.service} session={session} today={() => TODAY} />);
  await settleAll();
  return root;
}

const progress = (lastPracticedOn: string | null, streakDays = 1) => ({ lastPracticedOn, lessonsDone: 4, lessonsTotal: 12, recentMinutes: 95, streakDays });
const student = (username: string, fields: Record<string, unknown>) => ({
  linkId: username,
  person: { nameAr: `طالب ${username}`, username },
  instrumentId: 'oud',
  sharing: true,
  ...fields,
});

function teacherService(students: unknown[], teaching: unknown[] = []) {
  return fakeTeachingService({
    teaching_mine: () => ok({ isTeacher: true, teaching, learning: [] }),
    teaching_class: () => ok({ students }),
  });
}

describe('the class screen', () => {
  it('refuses an account the service says is no teacher, even with a stale cached flag, and corrects the flag', async () => {
    const service = fakeTeachingService({ teaching_mine: () => ok({ isTeacher: false, teaching: [], learning: [] }) });
    const session = signedInSession(true);
    const root = await open(service, session);
    expect(root.querySelector('[data-testid="class-not-teacher"]')?.textContent).toBe(t.notTeacher);
    expect(service.commands()).toEqual(['teaching_mine']);
    expect(root.querySelector('[data-testid="class-student"]')).toBeNull();
    expect(root.textContent).not.toContain(t.add);
    expect(session.current().teacher).toBe(false);
    expect(session.accounts.client.tokens.teacherFlag()).toBe('0');
    expect(TEACHER_FLAG_KEY).toBe('ludra.teacher');
  });

  it('shows the students in order with their figures, and the count in the subtitle', async () => {
    const service = teacherService([
      student('quiet', { sharing: false }),
      student('today', { progress: progress('2026-12-17', 5) }),
      student('never', { progress: progress(null) }),
      student('idle', { progress: progress('2026-12-01') }),
    ]);
    const root = await open(service);
    const cards = [...root.querySelectorAll<HTMLElement>('[data-testid="class-student"]')];
    expect(cards.map((c) => c.dataset.username)).toEqual(['never', 'idle', 'today', 'quiet']);
    expect(root.querySelector('[data-testid="class-subtitle"]')?.textContent).toBe('٤ طلاب · ٢ لم يتمرّنوا هذا الأسبوع');
    const days = (card: Element) => card.querySelector('[data-testid="class-days"]');
    expect(days(cards[0])?.textContent).toBe('لم يبدأ بعد');
    expect(days(cards[1])?.className).toContain('class__days--warn');
    expect(days(cards[1])?.textContent).toBe('منذ ١٦ أيام');
    expect(days(cards[2])?.className).toContain('class__days--ok');
    expect(cards[2].textContent).toContain(`٤ ${t.of} ١٢`);
    expect(cards[2].textContent).toContain(`٩٥ ${t.minutes}`);
    expect(cards[2].textContent).toContain(`٥ ${t.streakDays}`);
    // A streak of one day is not worth a line.
    expect(cards[1].textContent).not.toContain(t.streak);
    expect(cards[3].textContent).toContain(t.noFigures);
  });

  it('shows the join requests and the requests sent, and reloads after an answer', async () => {
    const service = teacherService(
      [],
      [
        teachingLink({ id: 5, status: 'pending', askedBy: 'student', person: { nameAr: 'ليلى', username: 'layla' } }),
        teachingLink({ id: 6, status: 'pending', askedBy: 'teacher', person: { nameAr: 'سامي', username: 'sami' }, instrumentId: 'violin' }),
      ],
    );
    const root = await open(service);
    expect(root.querySelector('[data-testid="class-join"]')?.textContent).toContain('ليلى يطلب أن تكون معلّمه في عود.');
    expect(root.textContent).toContain(t.joinNote);
    expect(root.querySelector('[data-testid="class-sent"]')?.textContent).toBe('سامي — كمنجة · في انتظار ردّه');
    expect(root.textContent).not.toContain(t.empty);
    service.handlers.teaching_respond = () => refused('انتهى هذا الطلب.');
    await click(buttonByText(root, t.accept));
    await settleAll();
    expect(service.of('teaching_respond')).toEqual([{ id: 5, accept: true }]);
    expect(service.commands().slice(-3)).toEqual(['teaching_respond', 'teaching_mine', 'teaching_class']);
    expect(root.querySelector('[data-testid="class-warning"]')?.textContent).toBe('انتهى هذا الطلب.');
  });

  it('says so when there is nothing at all', async () => {
    const root = await open(teacherService([]));
    expect(root.querySelector('[data-testid="class-empty"]')?.textContent).toBe(t.empty);
  });

  it('searches for a student after a pause, marks those already taught, and asks as the teacher', async () => {
    const service = teacherService([]);
    service.handlers.teaching_search = ({ q }) =>
      ok({
        people: [
          { username: 'layla', nameAr: `ليلى ${String(q)}`, already: ['oud'] },
          { username: 'sami', nameAr: 'سامي', already: ['violin', 'qanun'] },
        ],
      });
    const root = await open(service);
    const field = root.querySelector<HTMLInputElement>('[data-testid="class-search"]');
    await type(field, ' س ');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(service.of('teaching_search')).toEqual([]);
    expect(root.textContent).toContain(t.searchHint);
    await type(field, 'سا');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(249);
    });
    expect(service.of('teaching_search')).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    await settleAll();
    expect(service.of('teaching_search')).toEqual([{ q: 'سا' }]);
    const people = [...root.querySelectorAll<HTMLButtonElement>('[data-testid="class-person"]')];
    expect(people[0].disabled).toBe(true);
    expect(people[0].textContent).toContain('تعلّمه عود بالفعل');
    expect(people[1].disabled).toBe(false);
    expect(people[1].textContent).toContain('تعلّمه: كمنجة، قانون');
    await click(people[1]);
    await settleAll();
    expect(service.of('teaching_request')).toEqual([{ username: 'sami', instrumentId: 'oud', direction: 'teacher' }]);
    expect(service.commands().slice(-2)).toEqual(['teaching_mine', 'teaching_class']);
  });
});
