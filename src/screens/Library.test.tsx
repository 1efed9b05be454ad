// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { FakeEngine } from '../app/fakeEngine.ts';
import { learnerStore } from '../app/learner.ts';
import { formatHash, type Route } from '../app/route.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import type { AudioEngine, PlaybackNote } from '../engine/types.ts';
import { Accounts } from '../online/accounts.ts';
import { ServiceClient } from '../online/client.ts';
import { AccountSession } from '../online/session.ts';
import { MemoryStorage } from '../online/testFakes.ts';
import type { ServiceResult } from '../online/types.ts';
import { LibraryScreen, forgetLibraryLists } from './Library.tsx';
import type { LibraryDeps } from './library/deps.ts';
import { signedInSession } from './rooms/testService.ts';

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  await cleanUp();
  forgetLibraryLists();
});

/** An engine whose line plays a melody in one go, keeping each one sent. */
class MelodyEngine extends FakeEngine {
  melodies: PlaybackNote[][] = [];
  constructor() {
    super();
    (this as AudioEngine).playMelody = async (notes) => {
      this.melodies.push(notes);
      return true;
    };
  }
}

const ok = (value: unknown): ServiceResult<unknown> => ({ ok: true, value });
const refused = (message: string): ServiceResult<unknown> => ({ ok: false, failure: 'failed', message });
const n = (q: number, beats = 1, rest = false) => ({ q, beats, rest });

function record(id: number, changes: Record<string, unknown> = {}) {
  return {
    id,
    title: `نوتة ${id}`,
    source: 'played',
    bpm: 90,
    bpmStated: true,
    notes: [n(96), n(100), n(104, 2)],
    reviewed: false,
    gradeable: false,
    shared: false,
    mine: true,
    reduced: false,
    byAr: 'سمير',
    createdAt: '2026-12-01T10:00:00Z',
    ...changes,
  };
}

/** A draft read from a page, several voices reduced, no tempo on the page. */
const draft = record(1, { title: 'لونغا', source: 'read', bpmStated: false, reduced: undefined, notes: [n(96), n(10, 1, true), n(100)] });
const mineDone = record(2, { title: 'سماعي', source: 'played' });
const theirs = record(3, { title: 'بشرف', mine: false, byAr: 'ليلى' });
const broken = record(4, { notes: [{ q: 96, beats: 0.3, rest: false }] });

type Handler = (payload: Record<string, unknown>) => ServiceResult<unknown> | Promise<ServiceResult<unknown>>;

function fakeService(handlers: Record<string, Handler> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const deps: Partial<LibraryDeps> = {
    call: async (command, payload) => {
      const args = (payload ?? {}) as Record<string, unknown>;
      calls.push([command, args]);
      const handler = handlers[command];
      return handler ? handler(args) : ok({});
    },
    importStatus: async (job) => {
      calls.push(['score_import_status', { job }]);
      return handlers.score_import_status ? handlers.score_import_status({ job }) : ok({ status: 'running' });
    },
  };
  handlers.score_list ??= () => ok({ mine: [draft, mineDone, broken], shared: [theirs] });
  return { deps, calls, handlers, of: (command: string) => calls.filter(([c]) => c === command).map(([, p]) => p) };
}

/** A request that answers only when the test says so. */
function held() {
  let answer!: (r: ServiceResult<unknown>) => void;
  const promise = new Promise<ServiceResult<unknown>>((resolve) => (answer = resolve));
  return { handler: () => promise, answer };
}

/** The screen under a shell that, like the real one, draws it afresh on every route. */
async function open(service: ReturnType<typeof fakeService>, start: Route = { name: 'music' }, engine = new MelodyEngine(), session = signedInSession()) {
  const routes: Route[] = [];
  function Shell() {
    const [route, setRoute] = useState(start);
    const go = (r: Route) => {
      routes.push(r);
      setRoute(r);
    };
    return <LibraryScreen key={formatHash(route)} id={route.id} navigate={go} engine={engine} deps={service.deps} session={session} />;
  }
  const root = await mount(<Shell />);
  await settle();
  return { root, routes, engine };
}

const rows = (root: Element) => [...root.querySelectorAll('[data-testid="library-row"]')].map((r) => r.textContent);
const byTestId = (root: Element, id: string) => root.querySelector<HTMLButtonElement & HTMLInputElement>(`[data-testid="${id}"]`);

describe('the library list', () => {
  it('lists the own scores and the shared ones, dropping a broken score', async () => {
    const service = fakeService();
    const { root } = await open(service);
    expect(root.querySelector('h1')?.textContent).toBe('مكتبتي');
    expect(root.textContent).toContain('نوتاتك، مقروءة ومسموعة');
    expect(root.textContent).toContain('نوتاتي');
    expect(root.textContent).toContain('شاركها آخرون');
    expect(rows(root)).toEqual(['لونغامسودّة2 نغمة', 'سماعي3 نغمة', 'بشرف · ليلى3 نغمة']);
    expect(service.of('score_list')).toEqual([{}]);
  });

  it('keeps the lists as they were when the service fails, and says why', async () => {
    const service = fakeService();
    const { root } = await open(service);
    service.handlers.score_list = () => refused('الخادم مشغول.');
    // Opening a score reloads the list: the failure leaves the score there to open.
    await click(root.querySelectorAll('[data-testid="library-row"]')[1]);
    await settle();
    expect(root.querySelector('[data-testid="library-warning"]')?.textContent).toBe('الخادم مشغول.');
    expect(root.querySelector('h1')?.textContent).toBe('سماعي');
    await click(byTestId(root, 'library-back'));
    await settle();
    expect(rows(root)).toHaveLength(3);
    expect(service.of('score_list')).toHaveLength(3);
  });

  it('says "nothing yet" with no own scores and hides the shared card with none', async () => {
    const { root } = await open(fakeService({ score_list: () => ok({ mine: [], shared: [] }) }));
    expect(root.textContent).toContain('لا شيء بعد.');
    expect(root.textContent).not.toContain('شاركها آخرون');
  });

  it('asks a signed-out learner to sign in, and asks the service nothing', async () => {
    const service = fakeService();
    const storage = new MemoryStorage();
    const session = new AccountSession(new Accounts(new ServiceClient({ host: () => null, storage: () => storage })));
    const { root, routes } = await open(service, { name: 'music' }, new MelodyEngine(), session);
    expect(byTestId(root, 'library-sign-in')?.textContent).toContain('سجّل الدخول');
    expect(service.calls).toEqual([]);
    await click(buttonByText(byTestId(root, 'library-sign-in')!, 'سجّل الدخول'));
    expect(routes).toEqual([{ name: 'account', id: 'music' }]);
  });
});

describe('a score', () => {
  it('shows a draft with its remarks, plays it in one melody, and is confirmed', async () => {
    const confirm = held();
    const service = fakeService({ score_update: confirm.handler });
    const { root, engine } = await open(service);
    await click(root.querySelector('[data-testid="library-row"]'));
    await settle();
    expect(root.querySelector('h1')?.textContent).toBe('لونغا');
    expect(root.textContent).toContain('قرأ التطبيق هذه النوتة من صورتك ولم يراجعها أحد بعد.');
    expect(root.textContent).toContain('هذه الصفحة فيها أكثر من صوت معاً');
    expect(root.textContent).toContain('لم يُذكر تمبو على الصفحة، فيُعزف على ٩٠ — غيّره من «صحّح النوتة».');
    expect(root.textContent).toContain('تصير تمريناً يُقيَّم بعد أن تؤكّدها.');
    expect(byTestId(root, 'library-practise')).toBeNull();
    expect(byTestId(root, 'library-staff')).not.toBeNull();

    await click(byTestId(root, 'library-listen'));
    await settle();
    expect(engine.melodies).toEqual([
      [
        { qIndex: 96, atMillis: 0, millis: 667 },
        { qIndex: 100, atMillis: 1333, millis: 667 },
      ],
    ]);
    expect(byTestId(root, 'library-listen')?.textContent).toBe('■ أوقف');
    await click(byTestId(root, 'library-listen'));
    expect(byTestId(root, 'library-listen')?.textContent).toBe('▶ اسمعها');

    await click(byTestId(root, 'library-confirm'));
    expect(service.of('score_update')).toEqual([{ id: 1, reviewed: true }]);
    for (const id of ['library-confirm', 'library-correct', 'library-share', 'library-delete']) expect(byTestId(root, id)?.disabled).toBe(true);
    const lists = service.of('score_list').length;
    // The list's reload stays unanswered: what changes comes from the update's own answer.
    service.handlers.score_list = () => new Promise(() => {});
    await act(async () => confirm.answer(ok({ score: { ...draft, reviewed: true, gradeable: true } })));
    await settle();
    expect(root.textContent).not.toContain('ولم يراجعها أحد بعد');
    expect(byTestId(root, 'library-confirm')).toBeNull();
    expect(byTestId(root, 'library-practise')).not.toBeNull();
    expect(service.of('score_list').length).toBe(lists + 1);
  });

  it('shares an own score and deletes it, back to the list', async () => {
    const removal = held();
    let shared = false;
    const service = fakeService({
      score_update: (p) => {
        shared = p.shared === true;
        return ok({ score: { ...mineDone, shared } });
      },
      score_list: () => ok({ mine: [{ ...mineDone, shared }], shared: [] }),
      score_delete: removal.handler,
    });
    const { root, routes } = await open(service, { name: 'music', id: '2' });
    expect(root.textContent).toContain('ستظهر في مكتبة كل طالب، ويمكنه نسخها.');
    await click(byTestId(root, 'library-share'));
    await settle();
    expect(service.of('score_update')).toEqual([{ id: 2, shared: true }]);
    expect(byTestId(root, 'library-share')?.checked).toBe(true);

    await click(byTestId(root, 'library-delete'));
    expect(byTestId(root, 'library-delete')?.disabled).toBe(true);
    await act(async () => removal.answer(ok({})));
    await settle();
    expect(service.of('score_delete')).toEqual([{ id: 2 }]);
    expect(routes.at(-1)).toEqual({ name: 'music' });
  });

  it('copies another learner’s score, showing a refusal and staying on it', async () => {
    const copy = held();
    const service = fakeService({ score_copy: copy.handler });
    const { root, routes } = await open(service, { name: 'music', id: '3' });
    expect(root.textContent).toContain('شاركها ليلى');
    expect(byTestId(root, 'library-delete')).toBeNull();
    expect(byTestId(root, 'library-correct')).toBeNull();
    await click(buttonByText(root, 'انسخها إلى مكتبتي'));
    expect(byTestId(root, 'library-copy')?.disabled).toBe(true);
    await act(async () => copy.answer(refused('نسختها من قبل.')));
    await settle();
    expect(byTestId(root, 'library-view-message')?.textContent).toBe('نسختها من قبل.');
    expect(byTestId(root, 'library-copy')?.disabled).toBe(false);
    expect(routes).toEqual([]);

    service.handlers.score_copy = () => ok({});
    await click(byTestId(root, 'library-copy'));
    await settle();
    expect(service.of('score_copy')).toEqual([{ id: 3 }, { id: 3 }]);
    expect(routes).toEqual([{ name: 'music' }]);
  });

  it.each([
    ['notes beyond any octave move', [n(60), n(200)], 'فيها ٢ نغمة خارج مدى العود، ولا ينفع فيها نقل أوكتاف كامل.'],
    ['one note after the rests', [n(96), n(96, 1, true)], 'لا يمكن عزفها على العود كما هي — أقصر من نغمتين بعد طرح السكتات.'],
  ])('says why a gradeable score with %s cannot be practised', async (_, notes, line) => {
    const { root } = await open(fakeService({ score_list: () => ok({ mine: [record(7, { notes })], shared: [] }) }), { name: 'music', id: '7' });
    expect(byTestId(root, 'library-practice-remark')?.textContent).toContain(line);
    expect(byTestId(root, 'library-practise')).toBeNull();
  });

  it('practises a low score moved up an octave, with the play runner, under the score’s exercise id', async () => {
    const low = record(8, { title: 'منخفضة', notes: [n(72), n(76), n(80)] });
    const { root, routes } = await open(fakeService({ score_list: () => ok({ mine: [low], shared: [] }) }), { name: 'music', id: '8' });
    await click(byTestId(root, 'library-practise'));
    await settle();
    expect(routes).toEqual([{ name: 'music', id: '8/practice' }]);
    expect(byTestId(root, 'library-moved')?.textContent).toBe('نُقلت هذه النوتة ١ أوكتاف للأعلى لتقع في مدى العود. الأسماء والمسافات كما هي.');
    expect(root.querySelector('[data-testid="exercise-start"]')).not.toBeNull();
    expect(buttonByText(root, '← منخفضة')).toBeDefined();

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.spyOn(performance, 'now').mockImplementation(() => Date.now());

    await act(async () => buttonByText(root, 'جرّب أداءً محاكياً مضبوطاً')!.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(learnerStore.attemptsFor('score:8').map((a) => a.verdicts.map((v) => v.qIndex))).toEqual([[96, 100, 104]]);
  });
});

describe('the score editor', () => {
  it('corrects a note and saves the notes and the tempo, replacing the score', async () => {
    const service = fakeService({ score_update: (p) => ok({ score: { ...mineDone, notes: p.notes } }) });
    const { root, engine } = await open(service, { name: 'music', id: '2' });
    await click(byTestId(root, 'library-correct'));
    expect(root.textContent).toContain('تصحيح النوتة');
    expect(byTestId(root, 'library-save')?.disabled).toBe(true);
    expect(byTestId(root, 'library-close')?.textContent).toBe('أغلق');

    const chips = () => [...root.querySelectorAll('[data-testid="library-chip"]')];
    expect(chips().map((c) => c.textContent)).toEqual(['دو ١/٤', 'ري ١/٤', 'مي ١/٢']);
    await click(chips()[1]);
    expect(engine.callsOf('playTone')).toEqual([[100, 500]]);
    expect(byTestId(root, 'library-position')?.textContent).toBe('النغمة ٢ من ٣ · ري');
    await click(buttonByText(root, '▼ ربع'));
    expect(chips()[1].textContent).toBe('ري نصف بيمول ١/٤');
    await click(buttonByText(root, '▲ نصف'));
    await click(buttonByText(root, '▲ ربع'));
    expect(byTestId(root, 'library-close')?.textContent).toBe('أغلق دون حفظ');

    await click(byTestId(root, 'library-save'));
    await settle();
    expect(service.of('score_update')).toEqual([{ id: 2, notes: [n(96), n(102), n(104, 2)], bpm: 90 }]);
    expect(byTestId(root, 'library-undo')?.disabled).toBe(true);
    expect(byTestId(root, 'library-close')?.textContent).toBe('أغلق');
  });

  it('blocks the save on invalid notes, shows a refusal and an odd reply', async () => {
    const service = fakeService({ score_update: () => refused('لا تملك هذه النوتة.') });
    const { root } = await open(service, { name: 'music', id: '2' });
    await click(byTestId(root, 'library-correct'));
    // Every note a rest is refused note by note: the last sounding one stays.
    for (const i of [0, 1, 2]) {
      await click(root.querySelectorAll('[data-testid="library-chip"]')[i]);
      await click(buttonByText(root, 'اجعلها سكتة'));
    }
    expect(byTestId(root, 'library-invalid')?.textContent).toBe('كلها سكتات');
    expect(byTestId(root, 'library-save')?.disabled).toBe(true);
    await click(byTestId(root, 'library-undo'));
    expect(byTestId(root, 'library-invalid')).toBeNull();

    await click(byTestId(root, 'library-save'));
    await settle();
    expect(byTestId(root, 'library-editor-error')?.textContent).toBe('لا تملك هذه النوتة.');
    service.handlers.score_update = () => ok({ score: { id: 2 } });
    await click(byTestId(root, 'library-save'));
    await settle();
    expect(byTestId(root, 'library-editor-error')?.textContent).toBe('حُفظت، لكنّ الردّ جاء بشكل غير مفهوم. أعد فتح المكتبة.');
  });

  it('plays from the selected note and stops when closed', async () => {
    const { root, engine } = await open(fakeService(), { name: 'music', id: '2' });
    await click(byTestId(root, 'library-correct'));
    await click(root.querySelectorAll('[data-testid="library-chip"]')[1]);
    await click(buttonByText(root, '▶ من هنا'));
    await settle();
    expect(engine.melodies.at(-1)).toEqual([
      { qIndex: 100, atMillis: 0, millis: 667 },
      { qIndex: 104, atMillis: 667, millis: 1333 },
    ]);
    const stops = engine.callsOf('stopMelody').length;
    await click(byTestId(root, 'library-close'));
    expect(engine.callsOf('stopMelody').length).toBeGreaterThan(stops);
    expect(byTestId(root, 'library-editor')).toBeNull();
  });

  it('stops the tones still to come when the learner leaves while it plays', async () => {
    // A line without the melody command: the editor sends the tones one by one.
    const { root, engine } = await open(fakeService(), { name: 'music', id: '2' }, new FakeEngine() as MelodyEngine);
    await click(byTestId(root, 'library-correct'));
    vi.useFakeTimers();
    await act(async () => {
      buttonByText(root, '▶ اسمع الكلّ')!.click();
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(engine.callsOf('playTone')).toEqual([[96, 667]]);
    await click(byTestId(root, 'library-back'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(byTestId(root, 'library-editor')).toBeNull();
    expect(engine.callsOf('playTone')).toEqual([[96, 667]]);
  });
});

describe('the import card', () => {
  async function choose(root: Element, file: File) {
    const picker = byTestId(root, 'library-picker')!;
    Object.defineProperty(picker, 'files', { value: [file], configurable: true });
    Object.defineProperty(picker, 'value', { value: `C:\\fakepath\\${file.name}`, writable: true, configurable: true });
    await act(() => {
      picker.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }

  it('refuses a 9 MB photograph without a request', async () => {
    const service = fakeService();
    const { root } = await open(service);
    await choose(root, new File([new Uint8Array(9_000_000)], 'page.jpg', { type: 'image/jpeg' }));
    await settle();
    expect(byTestId(root, 'library-import-message')?.textContent).toBe('الملف كبير. أرسل صورةً أصغر.');
    expect(service.of('score_import')).toEqual([]);
  });

  it('reads a page, then reloads the list and opens the new score', async () => {
    const read = record(9, { title: 'مقروءة', source: 'read' });
    let done = false;
    const waits: (() => void)[] = [];
    const service = fakeService({
      score_import: () => ok({ jobId: 44 }),
      score_import_status: () => (done ? ok({ status: 'done', score: read }) : ok({ status: 'running' })),
      score_list: () => ok({ mine: done ? [read, mineDone] : [mineDone], shared: [] }),
    });
    service.deps.wait = () => new Promise<void>((resolve) => waits.push(resolve));
    const { root, routes } = await open(service);
    await choose(root, new File([new Uint8Array([0, 1, 2])], 'page.png', { type: 'image/png' }));
    await settle();
    expect(service.of('score_import')).toEqual([{ fileB64: 'AAEC', async: true }]);
    expect(byTestId(root, 'library-choose')?.disabled).toBe(true);
    expect(byTestId(root, 'library-choose')?.textContent).toBe('يقرأ الصفحة…');
    expect(root.textContent).toContain('قد تستغرق القراءة دقيقة. لا تُغلق هذه الصفحة.');
    expect(byTestId(root, 'library-picker')?.value).toBe('');

    await act(async () => waits.shift()!());
    await settle();
    expect(service.of('score_import_status')).toEqual([{ job: 44 }]);
    done = true;
    await act(async () => waits.shift()!());
    await settle();
    expect(routes).toEqual([{ name: 'music', id: '9' }]);
    expect(root.querySelector('h1')?.textContent).toBe('مقروءة');
  });
});
