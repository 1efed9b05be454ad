// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { FakeEngine } from '../app/fakeEngine.ts';
import { learnerStore } from '../app/learner.ts';
import { cleanUp, click, mount, settle } from '../app/testDom.ts';
import { AUDIO_EVENTS, type PitchFrame } from '../engine/types.ts';
import { CalibrationWizard } from './CalibrationWizard.tsx';
import { MicCheck } from './MicCheck.tsx';
import { measuredProfile } from '../music/testing.ts';
import { Accounts } from '../online/accounts.ts';
import { ServiceClient } from '../online/client.ts';
import { AccountSession } from '../online/session.ts';
import { MemoryStorage, fakeFetch, sampleToken, type Answer } from '../online/testFakes.ts';
import { TOKEN_KEY } from '../online/tokenStore.ts';

const idle = { listening: false, metronome: false, sampleRate: 48000, deviceName: null, messageAr: null };

/** Advances the page clock in 10 ms steps, emitting the frame the moment asks for. */
async function play(engine: FakeEngine, ms: number, frameAt: (elapsed: number) => PitchFrame | null) {
  for (let elapsed = 0; elapsed < ms; elapsed += 10) {
    await act(() => {
      const frame = frameAt(elapsed);
      if (frame) engine.emit(AUDIO_EVENTS.pitch, frame);
      vi.advanceTimersByTime(10);
    });
  }
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
});
afterEach(async () => {
  await cleanUp();
  vi.useRealTimers();
});

describe('CalibrationWizard card', () => {
  it('runs the steps, stores the profile under the instrument and shows the result', async () => {
    learnerStore.updateSettings({ inputDevice: 'USB', measuredAudio: {} });
    const engine = new FakeEngine();
    const done = vi.fn();
    const root = await mount(<CalibrationWizard instrumentId="qanun" onDone={done} engine={engine} />);
    expect(root.textContent).toContain('دقيقة واحدة، وتصير أرقام القانون مقيسة');
    await click(root.querySelector('[data-testid="calibration-start"]'));
    await settle();
    expect(engine.callsOf('startListening')).toEqual([['USB']]);
    expect(root.querySelector('[data-testid="calibration-next"]')?.textContent).toContain('الصمت — ٣');
    expect(root.textContent).toContain('١ من ٥');
    // silence, sustain, low, high, attacks, each followed by the pause between steps
    const plan: Array<[number, (i: number) => PitchFrame]> = [
      [3600, (ms) => ({ t: ms / 1000, f0: null, conf: 0, rms: 0.001 })],
      [5600, (ms) => ({ t: ms / 1000, f0: 220, conf: 0.9, rms: 0.05 })],
      [4600, (ms) => ({ t: ms / 1000, f0: 98, conf: 0.9, rms: 0.05 })],
      [4600, (ms) => ({ t: ms / 1000, f0: 440, conf: 0.9, rms: 0.05 })],
      [6600, (ms) => ({ t: ms / 1000, f0: 220, conf: 0.9, rms: 0.05 })],
    ];
    for (const [ms, frame] of plan) await play(engine, ms, frame);
    await settle();
    expect(engine.callsOf('stopListening').length).toBe(1);
    const profile = learnerStore.getSettings().measuredAudio.qanun;
    expect(profile).toMatchObject({ device: 'USB', refA4: 440, minF0Hz: expect.closeTo(88.2, 6), maxF0Hz: expect.closeTo(484, 6) });
    expect(done).toHaveBeenCalledTimes(1);
    const result = root.querySelector('[data-testid="calibration-result"]')!.textContent!;
    expect(result).toContain('تمّت المعايرة. صارت أرقام هذه الآلة مقيسة على آلتك.');
    expect(result).toContain('٨٨–٤٨٤ هرتز');
    expect(result).toContain('لا يُقاس على هذه الآلة');
    expect(root.querySelector('[data-testid="calibration-start"]')?.textContent).toBe('أعد المعايرة');
  });

  it('refuses a processed input and keeps the stored calibration', async () => {
    const before = measuredProfile({ minF0Hz: 1, maxF0Hz: 2, at: 'x' });
    learnerStore.updateSettings({ measuredAudio: { qanun: before } });
    const engine = new FakeEngine();
    const root = await mount(<CalibrationWizard instrumentId="qanun" engine={engine} />);
    await click(root.querySelector('[data-testid="calibration-start"]'));
    await settle();
    await act(() => engine.emit(AUDIO_EVENTS.status, { ...idle, listening: true, messageAr: 'المتصفح يعالج الصوت.' }));
    await settle();
    expect(root.querySelector('[data-testid="calibration-result"]')?.textContent).toBe('لا يمكن حفظ معايرة موثوقة بهذا الإدخال. المتصفح يعالج الصوت.');
    expect(engine.callsOf('stopListening').length).toBe(1);
    expect(learnerStore.getSettings().measuredAudio.qanun).toEqual(before);
  });

  it.each([
    ['another reference', { refA4: 440, device: null }, { refA4: 442 }, 'قِيست أرقام هذه الآلة على مرجع ٤٤٠ هرتز، وأنت الآن على ٤٤٢'],
    ['another microphone', { refA4: 440, device: 'USB' }, { inputDevice: null }, 'قِيست أرقام هذه الآلة بميكروفون غير الذي تستعمله الآن'],
    ['nothing stored', null, {}, null],
  ])('says why a profile measured with %s is not used', async (_, conditions, settings, line) => {
    learnerStore.updateSettings({ ...settings, measuredAudio: conditions ? { qanun: measuredProfile(conditions) } : {} });
    const root = await mount(<CalibrationWizard instrumentId="qanun" engine={new FakeEngine()} />);
    const shown = root.querySelector('[data-testid="calibration-unused"]')?.textContent ?? null;
    if (line === null) expect(shown).toBeNull();
    else expect(shown).toContain(line);
  });

  it('stops listening on the stop button and on leaving, and hides without listening', async () => {
    const engine = new FakeEngine();
    const root = await mount(<CalibrationWizard instrumentId="violin" engine={engine} />);
    await click(root.querySelector('[data-testid="calibration-start"]'));
    await settle();
    expect(root.textContent).toContain('١ من ٤'); // no attacks step where attacks do not separate notes
    await click([...root.querySelectorAll('button')].find((b) => b.textContent === 'أوقف'));
    expect(engine.callsOf('stopListening').length).toBe(1);
    expect(root.querySelector('[data-testid="calibration-start"]')?.textContent).toBe('ابدأ المعايرة');
    const deaf = await mount(<CalibrationWizard instrumentId="oud" engine={new FakeEngine({ listen: false })} />);
    expect(deaf.innerHTML).toBe('');
  });
});

describe('MicCheck card', () => {
  it.each([
    ['silence', () => ({ t: 0, f0: null, conf: 0, rms: 0.001 }), 'لم يصل صوت تقريباً — التسجيل صامت في معظمه.', '١٠٠٪'],
    ['a note and a pause', (ms: number) => (ms < 4000 ? { t: 0, f0: 220, conf: 0.92, rms: 0.05 } : { t: 0, f0: null, conf: 0, rms: 0.0005 }), 'الميكروفون يعمل جيداً — لم يفشل أي فحص.', '٤٠ dB'],
  ])('reports %s', async (_, frameAt, verdict, shown) => {
    const engine = new FakeEngine();
    const root = await mount(<MicCheck instrumentId="oud" engine={engine} />);
    expect(root.textContent).toContain('سأسجّل ٦ ثوانٍ');
    await click(root.querySelector('[data-testid="miccheck-start"]'));
    await settle();
    expect(root.textContent).toContain('غنِّ الآن… ٦');
    await play(engine, 6100, frameAt);
    const result = root.querySelector('[data-testid="miccheck-result"]')!.textContent!;
    expect(result).toContain(verdict);
    expect(result).toContain(shown);
    expect(engine.callsOf('stopListening').length).toBe(1);
    expect(root.querySelector('[data-testid="miccheck-start"]')?.textContent).toBe('أعد الفحص');
  });
});

describe('MicCheck asking why', () => {
  /** A signed-in account (or none) whose service answers from the queue. */
  function account(grants: { assist: boolean } | null, ...answers: Answer[]) {
    const storage = new MemoryStorage();
    if (grants) storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ raw: 'tok-mic', grants })));
    const { fetch, sent } = fakeFetch(...answers);
    const client = new ServiceClient({ host: () => null, fetch, storage: () => storage });
    return { session: new AccountSession(new Accounts(client)), sent };
  }

  // A wavering note then a pause: "unstable", with the noise measured (40 dB).
  const wavering = (ms: number) => (ms < 4000 ? { t: 0, f0: 220, conf: 0.7, rms: 0.05 } : { t: 0, f0: null, conf: 0, rms: 0.0005 });
  // The same note without a pause: "unstable", with no noise measured.
  const noPause = () => ({ t: 0, f0: 220, conf: 0.7, rms: 0.05 });
  const steady = (ms: number) => (ms < 4000 ? { t: 0, f0: 220, conf: 0.92, rms: 0.05 } : { t: 0, f0: null, conf: 0, rms: 0.0005 });

  async function checked(session: AccountSession, frameAt: (ms: number) => PitchFrame) {
    const engine = new FakeEngine();
    const root = await mount(<MicCheck instrumentId="oud" engine={engine} session={session} />);
    await click(root.querySelector('[data-testid="miccheck-start"]'));
    await settle();
    await play(engine, 6100, frameAt);
    return { root, why: () => root.querySelector<HTMLButtonElement>('[data-testid="miccheck-why"]') };
  }

  it.each([
    ['a failed test and the grant', { assist: true }, wavering, true],
    ['a failed test without the grant', { assist: false }, wavering, false],
    ['a failed test, signed out', null, wavering, false],
    ['no failed test', { assist: true }, steady, false],
  ] as const)('offers "لماذا؟" only with %s', async (_, grants, frameAt, offered) => {
    const { root, why } = await checked(account(grants).session, frameAt);
    expect(root.querySelector('[data-testid="miccheck-result"]')).not.toBeNull();
    expect(why()?.textContent ?? null).toBe(offered ? 'لماذا؟' : null);
  });

  it('keeps "لماذا؟" disabled when the noise was not measured', async () => {
    const { session, sent } = account({ assist: true });
    const { root, why } = await checked(session, noPause);
    expect(root.textContent).toContain('لم يُقَس مستوى الضجيج');
    expect(why()?.disabled).toBe(true);
    await click(why());
    await settle();
    expect(sent).toHaveLength(0);
  });

  it('asks with the four numbers only and shows the cause and what was noticed', async () => {
    let release: () => void = () => undefined;
    const answer: Answer = () =>
      new Promise((resolve) => {
        const body = JSON.stringify({ diagnosis: { confident: true, cause: 'noisy', saw_ar: '  ضجيج ثابت تحت النغمة ' } });
        release = () => resolve({ status: 200, text: () => Promise.resolve(body) });
      });
    const { session, sent } = account({ assist: true }, answer);
    const { root, why } = await checked(session, wavering);
    await click(why());
    await settle();
    expect(why()?.textContent).toBe('يسأل…');
    expect(why()?.disabled).toBe(true);
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe('/api/assist/mic');
    expect(sent[0].headers.Authorization).toBe('Bearer tok-mic');
    const body = JSON.parse(sent[0].body!);
    expect(Object.keys(body).sort()).toEqual(['failing', 'quality', 'source']);
    expect(body).toMatchObject({ source: 'song', failing: 'unstable' });
    expect(body.quality).toEqual({ snrDb: expect.closeTo(40, 6), dropoutRate: 0, medianConf: 0.7, silentShare: expect.closeTo(0.33, 1) });
    await act(async () => release());
    await settle();
    const shown = root.querySelector('[data-testid="miccheck-answer"]')!.textContent!;
    expect(shown).toContain('في الغرفة ضجيج يغطّي الصوت. أغلق المروحة أو النافذة، أو جرّب غرفة أهدأ.');
    expect(shown).toContain('ما لاحظه: ضجيج ثابت تحت النغمة');
  });

  it.each([
    ['confident false', { confident: false, cause: 'noisy', saw_ar: 'ضجيج' }, 'لم أتبيّن السبب من هذه الأرقام.'],
    ['a cause of the camera', { confident: true, cause: 'backlit' }, 'لم أتبيّن السبب من هذه الأرقام.'],
    ['a sentence of 181 characters', { confident: true, cause: 'tooQuiet', saw_ar: 'خ'.repeat(181) }, 'الصوت خافت. قرّب الميكروفون أو ارفع مستوى الدخل من إعدادات النظام.'],
  ])('reads a reply with %s', async (_, diagnosis, want) => {
    const { session } = account({ assist: true }, { status: 200, body: JSON.stringify({ diagnosis }) });
    const { root, why } = await checked(session, wavering);
    await click(why());
    await settle();
    const shown = root.querySelector('[data-testid="miccheck-answer"]')!.textContent!;
    expect(shown).toBe(want);
    expect(shown).not.toContain('ما لاحظه');
  });

  it.each([
    ['a refused sign-in', { status: 401, body: '' }, 'لم يعد دخولك صالحاً. سجّل الدخول من جديد.'],
    ['a suspended account', { status: 403, body: '{"code":"revoked"}' }, 'لم يعد دخولك صالحاً. سجّل الدخول من جديد.'],
    ['no grant on the service', { status: 403, body: '{"code":"not_granted"}' }, 'هذه الميزة غير مفعّلة لحسابك.'],
    ['the daily limit', { status: 429, body: '' }, 'انتهت محاولات اليوم.'],
    ['no network', 'throw', 'تعذّر الوصول إلى الخادم.'],
    ['a server error', { status: 500, body: '{"code":"model_down"}' }, 'لم يصل جواب.'],
  ] as const)('shows the text for %s, and lets the learner ask again', async (_, reply, want) => {
    const { session, sent } = account({ assist: true }, reply as Answer);
    const { root, why } = await checked(session, wavering);
    await click(why());
    await settle();
    expect(root.querySelector('[data-testid="miccheck-ask-failure"]')?.textContent).toBe(want);
    expect(why()?.disabled).toBe(false);
    await click(why());
    await settle();
    expect(sent).toHaveLength(2);
  });
});
