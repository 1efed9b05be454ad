// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanUp, mount } from '../app/testDom.ts';
import { ServiceClient } from '../online/client.ts';
import { MemoryStorage, fakeFetch, sampleToken, type Answer } from '../online/testFakes.ts';
import { TOKEN_KEY } from '../online/tokenStore.ts';
import { resetQuestionCounters } from './assist.ts';
import { SetupAssist, type SetupAssistProps } from './SetupAssist.tsx';

const QUALITY = { luminance: 0.2, handScale: 0.05, detectionRate: 0.4, fps: 25 };

function signedIn(assist: boolean, ...answers: Answer[]) {
  const storage = new MemoryStorage();
  storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ grants: { assist } })));
  const { fetch, sent } = fakeFetch(...answers);
  return { client: new ServiceClient({ host: () => null, fetch, storage: () => storage }), sent };
}

const reply = (diagnosis: unknown): Answer => ({ status: 200, body: JSON.stringify({ diagnosis }) });

/** Moves the page clock on and lets the assist redraw and its question settle. */
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function draw(props: Partial<SetupAssistProps> & Pick<SetupAssistProps, 'client'>) {
  const all: SetupAssistProps = {
    granted: true,
    failing: 'light',
    quality: QUALITY,
    video: { videoWidth: 640, videoHeight: 480 },
    instrument: 'oud',
    capture: () => 'AAAA',
    ...props,
  };
  const root = await mount(<SetupAssist {...all} />);
  return {
    root,
    redraw: (changes: Partial<SetupAssistProps>) => act(() => render(<SetupAssist {...all} {...changes} />, root)),
    button: () => root.querySelector<HTMLButtonElement>('[data-testid="setup-assist-ask"]'),
  };
}

async function press(button: HTMLButtonElement | null) {
  if (!button) throw new Error('no button');
  await act(async () => {
    button.click();
    await vi.advanceTimersByTimeAsync(0);
  });
}

beforeEach(() => {
  resetQuestionCounters();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(async () => {
  await cleanUp();
  vi.useRealTimers();
  resetQuestionCounters();
});

describe('the setup assist', () => {
  it.each([
    ['without the grant', { granted: false }],
    ['with every check passing', { failing: null }],
  ])('draws nothing %s', async (_, props) => {
    const { client } = signedIn(true);
    const { root } = await draw({ client, ...props });
    await advance(60_000);
    expect(root.innerHTML).toBe('');
  });

  it('appears once a check has failed for 12 s, asks, and shows the advice, the sentence and the scope note', async () => {
    let release: () => void = () => undefined;
    const answer: Answer = () =>
      new Promise((resolve) => {
        release = () => resolve({ status: 200, text: () => Promise.resolve(JSON.stringify({ diagnosis: { confident: true, cause: 'backlit', saw_ar: ' نافذة مضيئة خلفك ' } })) });
      });
    const { client, sent } = signedIn(true, answer);
    const { root, button } = await draw({ client });
    await advance(11_900);
    expect(root.innerHTML).toBe('');
    await advance(200);
    expect(button()?.disabled).toBe(false);
    expect(button()?.textContent).toBe('لماذا لا تنضبط الصورة؟');
    expect(root.textContent).toContain('سيُرسَل إطار واحد من الكاميرا إلى المساعد الخارجي');

    await press(button());
    expect(button()?.textContent).toBe('أنظر إلى الصورة…');
    expect(button()?.disabled).toBe(true);
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0].body!)).toMatchObject({ instrument: 'oud', failing: 'light', frameBase64: 'AAAA' });
    await act(async () => {
      release();
      await vi.advanceTimersByTimeAsync(0);
    });
    const shown = root.querySelector('[data-testid="setup-assist-answer"]')!.textContent!;
    expect(shown).toContain('الضوء خلفك فتظهر يداك ظلاً — أدر جلستك أو اجعل الضوء أمامك');
    expect(shown).toContain('ما ظهر في الصورة: نافذة مضيئة خلفك');
    expect(shown).toContain('هذا عن الإضاءة وموضع الكاميرا فقط — لا عن عزفك ولا عن جلستك');
  });

  it('keeps the second press disabled until 20 s after the first', async () => {
    const { client, sent } = signedIn(true, reply({ confident: true, cause: 'dark' }));
    const { button } = await draw({ client });
    await advance(12_000);
    await press(button());
    await advance(15_000);
    expect(button()?.disabled).toBe(true);
    await press(button());
    expect(sent).toHaveLength(1);
    await advance(4_900);
    expect(button()?.disabled).toBe(true);
    await advance(200);
    expect(button()?.disabled).toBe(false);
    await press(button());
    expect(sent).toHaveLength(2);
  });

  it('refuses a seventh question in the run, says so, and sends nothing', async () => {
    const { client, sent } = signedIn(true, { status: 500, body: '' });
    const { root, button } = await draw({ client });
    await advance(12_000);
    for (let i = 0; i < 6; i++) {
      await press(button());
      await advance(20_000);
    }
    expect(sent).toHaveLength(6);
    expect(root.querySelector('[data-testid="setup-assist"]')?.getAttribute('data-state')).toBe('spent');
    expect(button()?.disabled).toBe(true);
    expect(root.textContent).toContain('استعملت كل المحاولات في هذه الجلسة');
    await press(button());
    expect(sent).toHaveLength(6);
  });

  it('says "unknown" for a reply that is not confident, and drops a sentence of 181 characters', async () => {
    const { client } = signedIn(true, reply({ confident: false, cause: 'dark', saw_ar: 'غرفة مظلمة' }), reply({ confident: true, cause: 'sleeves', saw_ar: 'ك'.repeat(181) }));
    const { root, button } = await draw({ client });
    await advance(12_000);
    await press(button());
    expect(root.querySelector('[data-testid="setup-assist-answer"]')?.textContent).toContain('لم أتبيّن السبب من الصورة');
    expect(root.textContent).not.toContain('غرفة مظلمة');
    await advance(20_000);
    await press(button());
    const shown = root.querySelector('[data-testid="setup-assist-answer"]')!.textContent!;
    expect(shown).toContain('الكمّ يغطّي الرسغ، ومنه أعرف اليد — ارفع كمّيك');
    expect(shown).not.toContain('ما ظهر في الصورة');
  });

  it.each([
    ['a stopped camera', { status: 200, body: '{}' }, { capture: () => null }, 'لم أستطع أخذ صورة — الكاميرا متوقّفة'],
    ['the daily quota', { status: 429, body: '' }, {}, 'استهلكت حصّتك من التشخيص — جرّب لاحقاً'],
    ['a suspended account', { status: 403, body: '{"code":"revoked"}' }, {}, 'رفض خادم لودرا حسابك — سجّل الدخول من جديد'],
    ['no network', 'throw', {}, 'تعذّر الوصول إلى خادم لودرا — تحقّق من اتصالك'],
    ['a service error', { status: 502, body: '' }, {}, 'تعذّر إتمام التشخيص'],
  ] as const)('shows its own text for %s', async (_, answer, props, want) => {
    const { client } = signedIn(true, answer as Answer);
    const { root, button } = await draw({ client, ...props });
    await advance(12_000);
    await press(button());
    expect(root.querySelector('[data-testid="setup-assist-failure"]')?.textContent).toBe(want);
  });

  it('shows notGranted when the stored token lacks the grant the screen believed in', async () => {
    const { client, sent } = signedIn(false);
    const { root, button } = await draw({ client });
    await advance(12_000);
    await press(button());
    expect(sent).toHaveLength(0);
    expect(root.querySelector('[data-testid="setup-assist-failure"]')?.textContent).toBe('هذه الخاصية غير مُفعَّلة لحسابك');
  });

  it('waits afresh when the failing check changes, and stays visible after a question', async () => {
    const { client } = signedIn(true, reply({ confident: true, cause: 'tooFar' }));
    const { root, button, redraw } = await draw({ client });
    await advance(10_000);
    await redraw({ failing: 'distance' });
    await advance(5_000);
    expect(root.innerHTML).toBe('');
    await advance(7_000);
    await press(button());
    expect(root.textContent).toContain('أنت بعيد عن الكاميرا — قرّبها أو اقترب منها');
    await redraw({ failing: 'bothHands' });
    expect(root.querySelector('[data-testid="setup-assist"]')?.getAttribute('data-state')).toBe('waiting');
    expect(button()?.disabled).toBe(true);
    await redraw({ failing: null });
    expect(root.innerHTML).toBe('');
  });
});
