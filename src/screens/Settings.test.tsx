// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeEngine } from '../app/fakeEngine.ts';
import { learnerStore } from '../app/learner.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { AUDIO_EVENTS } from '../engine/types.ts';
import { settingsTexts } from '../messages/settings.ts';
import { Accounts } from '../online/accounts.ts';
import { ServiceClient } from '../online/client.ts';
import { AccountSession } from '../online/session.ts';
import { MemoryStorage, sampleToken } from '../online/testFakes.ts';
import { TOKEN_KEY } from '../online/tokenStore.ts';
import { SettingsScreen } from './Settings.tsx';

const S = (settingsTexts.settings as Record<string, Record<string, string>>);

afterEach(async () => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  await cleanUp();
});

const desktop = () => new FakeEngine({ engine: 'desktop', measureLatency: true, chooseInput: true });

async function setValue(element: Element | null, value: string, event: 'input' | 'change'): Promise<void> {
  if (!element) throw new Error('no control');
  await act(() => {
    (element as HTMLInputElement).value = value;
    element.dispatchEvent(new Event(event, { bubbles: true }));
  });
}

const refLabel = (root: HTMLElement) => root.querySelector('[data-testid="settings-ref"]')?.closest('label')?.textContent;

describe('settings screen', () => {
  it('stores the reference pitch and shows it in the chosen digits', async () => {
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} />);
    await setValue(root.querySelector('[data-testid="settings-ref"]'), '442', 'input');
    expect(learnerStore.getSettings().refA4).toBe(442);
    expect(refLabel(root)).toBe('نغمة المرجع — لا = ٤٤٢ هرتز');

    await click(root.querySelector('[data-testid="settings-digits-western"]'));
    expect(learnerStore.getSettings().digits).toBe('western');
    expect(refLabel(root)).toBe('نغمة المرجع — لا = 442 هرتز');
    // Only the reference label follows the choice; the tempo keeps Arabic-Indic digits.
    expect(root.querySelector('[data-testid="settings-bpm"]')?.closest('label')?.textContent).toBe('البندول — ٦٠ نبضة/دقيقة');
  });

  it('stores the instrument, marks it pressed and keeps unavailable ones shut', async () => {
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} />);
    const picker = root.querySelector('[data-testid="settings-instrument"]')!;
    const buttons = [...picker.querySelectorAll('button')];
    expect(buttons.map((b) => b.dataset.instrument)).toEqual(['oud', 'violin', 'qanun', 'voice']);
    expect(picker.querySelector('[aria-pressed="true"]')?.getAttribute('data-instrument')).toBe('oud');

    await click(picker.querySelector('[data-instrument="violin"]'));
    expect(learnerStore.getSettings().instrumentId).toBe('violin');
    expect(picker.querySelector('[aria-pressed="true"]')?.getAttribute('data-instrument')).toBe('violin');
    for (const b of buttons) expect(b.disabled).toBe(b.textContent!.includes(S.instrument.soon));

    // The range finder belongs to singers only.
    expect(root.querySelector('[data-testid="settings-voice"]')).toBeNull();
    await click(picker.querySelector('[data-instrument="voice"]'));
    expect(root.querySelector('[data-testid="settings-voice"]')).not.toBeNull();
  });

  it('stores the lesson lock, the tuning and the camera switch', async () => {
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} />);
    expect(learnerStore.getSettings().unlockAllLessons).toBe(true);
    await click(root.querySelector('[data-testid="settings-unlock"]'));
    expect(learnerStore.getSettings().unlockAllLessons).toBe(false);
    await click(root.querySelector('[data-testid="settings-unlock"]'));
    expect(learnerStore.getSettings().unlockAllLessons).toBe(true);

    await setValue(root.querySelector('[data-testid="settings-tuning"]'), 'arabic6', 'change');
    expect(learnerStore.getSettings().tuningId).toBe('arabic6');

    expect(root.textContent).not.toContain(S.camera.where);
    await click(root.querySelector('[data-testid="settings-mirror"]'));
    expect(learnerStore.getSettings().mirror).toBe(true);
    expect(root.textContent).toContain(S.camera.where);
  });

  it.each([
    [{ millis: 37.6, ok: true }, 38, false],
    [{ millis: 612.4, ok: true }, 612, false],
    [{ millis: 0, ok: false }, 21, true],
  ])('latency answer %o leaves latencyMs %i (warning %s)', async (result, stored, warned) => {
    learnerStore.updateSettings({ latencyMs: 21 });
    const engine = desktop();
    const root = await mount(<SettingsScreen navigate={() => {}} engine={engine} />);
    const card = root.querySelector('[data-testid="settings-latency"]')!;
    const button = buttonByText(card, S.sound.calibrate)!;
    await click(button);
    expect(engine.callsOf('measureLatency')).toHaveLength(1);
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe(S.sound.waiting);

    await act(() => engine.emit(AUDIO_EVENTS.latency, result));
    expect(learnerStore.getSettings().latencyMs).toBe(stored);
    expect(button.disabled).toBe(false);
    expect(card.textContent?.includes(S.sound.notHeard)).toBe(warned);
  });

  it('clears the last warning when calibrating again', async () => {
    const engine = desktop();
    const root = await mount(<SettingsScreen navigate={() => {}} engine={engine} />);
    const card = root.querySelector('[data-testid="settings-latency"]')!;
    await click(buttonByText(card, S.sound.calibrate));
    await act(() => engine.emit(AUDIO_EVENTS.latency, { millis: 0, ok: false }));
    await click(buttonByText(card, S.sound.calibrate));
    expect(card.textContent).not.toContain(S.sound.notHeard);
  });

  it('lists the microphones on the desktop line and stores the default as null', async () => {
    const engine = desktop();
    Object.assign(engine, { listInputs: async () => ['USB Mic', 'Built-in'] });
    const root = await mount(<SettingsScreen navigate={() => {}} engine={engine} />);
    await settle();
    const select = root.querySelector<HTMLSelectElement>('[data-testid="settings-mic"]')!;
    expect([...select.options].map((o) => o.textContent)).toEqual([S.sound.defaultMic, 'USB Mic', 'Built-in']);
    await setValue(select, 'USB Mic', 'change');
    expect(learnerStore.getSettings().inputDevice).toBe('USB Mic');
    await setValue(select, '', 'change');
    expect(learnerStore.getSettings().inputDevice).toBeNull();
  });

  it('shows no calibration and no device list on the browser line', async () => {
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} />);
    expect(root.querySelector('[data-testid="settings-latency"]')).toBeNull();
    expect(root.querySelector('[data-testid="settings-mic"]')).toBeNull();
    expect(root.textContent).toContain(S.sound.browser);
    expect(root.textContent).toContain(S.version.noLatency);
  });

  it.each([
    [false, 1],
    [true, 0],
  ])('reset asks first (refused %s) and wipes the progress only when confirmed', async (confirmed, lessonsLeft) => {
    learnerStore.setLessonStatus('l1', 'done');
    learnerStore.updateSettings({ refA4: 450 });
    const ask = vi.fn(() => confirmed);
    vi.stubGlobal('confirm', ask);
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} />);
    await click(root.querySelector('[data-testid="settings-reset"]'));
    expect(ask).toHaveBeenCalledWith(S.data.confirm);
    expect(Object.keys(learnerStore.getStore().lessons)).toHaveLength(lessonsLeft);
    expect(learnerStore.getSettings().refA4).toBe(confirmed ? 440 : 450);
  });
});

describe('the camera-setup assistant card', () => {
  function session(grants: { assist: boolean } | null, expiresAt?: number): AccountSession {
    const storage = new MemoryStorage();
    if (grants) storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ grants, expiresAt })));
    return new AccountSession(new Accounts(new ServiceClient({ host: () => null, storage: () => storage })));
  }
  const GRANTED = [
    '✓ مُفعَّل لحسابك من إدارة لودرا.',
    'عند الضغط على «لماذا؟» تُرسَل لقطة واحدة من الكاميرا إلى خادم لودرا، ومنه إلى نموذج خارجي للتشخيص. لا تُرسَل صورة إلا بضغطة منك، ولا يُحفظ شيء منها على القرص.',
    'يُسأل عن الإضاءة وموضع الكاميرا فقط — لا عن عزفك ولا عن وضع أصابعك، ولا يشارك التشخيص في التقييم بأي شكل.',
    'بحدّ أقصى ٦ أسئلة في الجلسة الواحدة، وحصّة يومية يضبطها الخادم.',
  ];
  const CLOSED = [
    'غير مُفعَّل لحسابك. هذه الخاصية تُفتح من إدارة لودرا عند الحاجة، ولا تُضبط من هنا.',
    'ما دامت مغلقة، لا تغادر أيّ صورة جهازك بأي حال.',
  ];

  it.each([
    ['the grant', session({ assist: true }), true],
    ['an account without it', session({ assist: false }), false],
    ['no account', session(null), false],
    ['an expired token that had it', session({ assist: true }, 1_700_000_001), false],
  ])('with %s says what it does', async (_, account, granted) => {
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} session={account} />);
    const card = root.querySelector('[data-testid="settings-assist"]')!;
    const lines = [...card.querySelectorAll('p')].map((p) => p.textContent);
    expect(card.querySelector('h2')?.textContent).toBe('مساعد ضبط الكاميرا');
    expect(lines).toEqual([
      'حين يتعثّر تتبُّع اليدين، يمكن إرسال لقطة واحدة لتشخيص سبب التعثّر — إضاءةً أو موضعَ عدسة.',
      ...(granted ? GRANTED : CLOSED),
    ]);
  });

  it('sits after the camera card and before the microphone check', async () => {
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} session={session(null)} />);
    const titles = [...root.querySelectorAll('h2')].map((h) => h.textContent);
    const at = (title: string) => titles.indexOf(title);
    expect(at('مساعد ضبط الكاميرا')).toBeGreaterThan(at(S.camera.title));
    expect(at('مساعد ضبط الكاميرا')).toBeLessThan(at(S.permissions.title));
    expect(at(S.permissions.title)).toBeLessThan(at('فحص الميكروفون'));
  });
});
