// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { learnerStore } from '../app/learner.ts';
import { buttonByText, cleanUp, click, mount } from '../app/testDom.ts';
import { teachingTexts } from '../messages/teaching.ts';
import { fakeTeachingService, ok } from '../teaching/testService.ts';
import { DirectoryScreen } from './Directory.tsx';
import { signedInSession, type } from './rooms/testService.ts';

const t = teachingTexts.teaching.directory;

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

const teacher = (username: string, fields: Record<string, unknown> = {}) => ({
  username,
  nameAr: `الأستاذ ${username}`,
  photo: '',
  whereAr: 'حلب',
  instruments: ['oud', 'violin'],
  bioAr: 'أعلّم المقامات.',
  accepting: true,
  ...fields,
});

async function open(service: ReturnType<typeof fakeTeachingService>) {
  const root = await mount(<DirectoryScreen navigate={() => {}} service={service.service} session={signedInSession()} />);
  await run();
  return root;
}

describe('the directory of teachers', () => {
  it('lists the teachers of the learner’s instrument, each in its state', async () => {
    learnerStore.updateSettings({ instrumentId: 'violin' });
    const service = fakeTeachingService({
      teaching_directory: () =>
        ok({
          teachers: [
            teacher('a', { status: 'active', linkInstrument: 'violin' }),
            teacher('b', { status: 'pending' }),
            teacher('c'),
            teacher('d', { accepting: false }),
          ],
        }),
    });
    const root = await open(service);
    expect(root.querySelector('h1')?.textContent).toBe(t.title);
    expect(root.textContent).toContain(t.subtitle);
    expect(service.of('teaching_directory')).toEqual([{ q: '', instrumentId: 'violin' }]);
    const cards = [...root.querySelectorAll('[data-testid="directory-card"]')];
    expect(cards[0].textContent).toContain('يعلّمك كمنجة');
    expect(cards[1].textContent).toContain(t.pending);
    expect(cards[0].querySelector('.chip--accent')?.textContent).toBe('كمنجة');
    const askC = buttonByText(cards[2], 'اطلبه لـكمنجة')!;
    expect(askC.disabled).toBe(false);
    expect(cards[3].textContent).toContain(t.notAccepting);
    expect(buttonByText(cards[3], 'اطلبه لـكمنجة')?.disabled).toBe(true);
    await click(askC);
    await run();
    expect(service.of('teaching_request')).toEqual([{ username: 'c', instrumentId: 'violin', direction: 'student' }]);
    expect(service.commands().at(-1)).toBe('teaching_directory');
  });

  it('searches 250 ms after typing stops, and says so when nobody is listed', async () => {
    const service = fakeTeachingService({ teaching_directory: () => ok({ teachers: [] }) });
    const root = await open(service);
    expect(root.querySelector('[data-testid="directory-empty"]')?.textContent).toBe(
      'لا معلّم مُدرَجاً على عود الآن. المعلّم يختار أن يظهر هنا؛ إن كنتَ تعرف معلّماً يستعمل «لودرا» فاطلبه باسمه من الإعدادات.',
    );
    await type(root.querySelector<HTMLInputElement>('[data-testid="directory-search"]'), 'مقام');
    await run(249);
    expect(service.of('teaching_directory')).toHaveLength(1);
    await run(1);
    expect(service.of('teaching_directory').at(-1)).toEqual({ q: 'مقام', instrumentId: 'oud' });
  });
});
