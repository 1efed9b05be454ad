// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { learnerStore } from '../app/learner.ts';
import { FakeEngine } from '../app/fakeEngine.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../engine/types.ts';
import { frequencyOfQ } from '../music/index.ts';
import { TunerScreen } from './Tuner.tsx';
import { measuredProfile } from '../music/testing.ts';

afterEach(cleanUp);

const byTestId = (root: ParentNode, id: string) => [...root.querySelectorAll(`[data-testid="${id}"]`)];
const frame = (f0: number | null, t = 0) => ({ t, f0, conf: 1, rms: 0.1 });
const HOP = 512 / 48000;
let clock = 0;
/** A string sounding steadily for 0.4 s, long enough to settle into a reading. */
const ring = (engine: FakeEngine, f0: number) =>
  act(() => {
    for (let i = 0; i < 38; i++) engine.emit(AUDIO_EVENTS.pitch, frame(f0, (clock += HOP)));
  });
const silence = (engine: FakeEngine) => act(() => engine.emit(AUDIO_EVENTS.pitch, frame(null, (clock += HOP))));

const qanunProfile = measuredProfile();

describe('tuner screen', () => {
  it('explains that the voice is not tuned and offers another instrument', async () => {
    learnerStore.updateSettings({ instrumentId: 'voice' });
    const navigate = vi.fn();
    const root = await mount(<TunerScreen navigate={navigate} engine={new FakeEngine()} />);
    expect(root.textContent).toContain('الدوزان غير متاح مع الغناء بعد.');
    expect(root.textContent).toContain('الدوزان يحتاج أوتاراً مفتوحة، والصوت لا يُدوزَن — يُدرَّب.');
    expect(byTestId(root, 'tuner-start')).toEqual([]);
    await click(buttonByText(root, 'اختر آلة أخرى'));
    expect(navigate).toHaveBeenCalledWith({ name: 'settings' });
  });

  it('shows the qanun the unavailable card until it is calibrated, then the course tuner', async () => {
    learnerStore.updateSettings({ instrumentId: 'qanun' });
    const root = await mount(<TunerScreen navigate={() => {}} engine={new FakeEngine()} />);
    expect(root.textContent).toContain('قبل أن أقيس كيف أسمع القانون.');
    expect(root.textContent).toContain('لم أقِس بعد كيف أسمع هذه الآلة على آلة حقيقية،');
    expect(buttonByText(root, 'اختر آلة أخرى')).toBeUndefined();
    learnerStore.updateSettings({ measuredAudio: { qanun: qanunProfile } });
    await settle();
    expect(root.querySelector('h2')?.textContent).toBe('الجوقة ١ من ٢٧');
    expect(byTestId(root, 'tuner-advice')[0].textContent).toBe('اضغط «استمع» لتبدأ، ثم انقر الجوقة المعلَّمة.');
  });

  it('reads a frame against the nearest note, then against a chosen string, and stops on leaving', async () => {
    learnerStore.updateSettings({ instrumentId: 'oud', inputDevice: 'USB mic', digits: 'western' });
    const engine = new FakeEngine();
    const root = await mount(<TunerScreen navigate={() => {}} engine={engine} />);
    const advice = () => byTestId(root, 'tuner-advice')[0].textContent;
    expect(advice()).toBe('— · اضغط «ابدأ» لأستمع إليك');

    await click(byTestId(root, 'tuner-start')[0]);
    await settle();
    expect(engine.callsOf('startListening')).toEqual([['USB mic']]);
    expect(byTestId(root, 'tuner-start')[0].textContent).toBe('■ إيقاف');

    expect(advice()).toBe('— · بانتظار الصوت…');
    await ring(engine, frequencyOfQ(104) * 2 ** (-9 / 1200));
    const parts = (sel: string) => root.querySelector(sel)?.textContent;
    expect([parts('.tuner__solfege'), parts('.tuner__glyph'), parts('.tuner__eastern')]).toEqual(['مي', undefined, 'بوسليك']);
    expect(advice()).toBe('−٩ سنت · منخفض — شدّ الوتر');
    expect(root.querySelector('.tuner__frequency')?.textContent).toBe('164.0 هرتز — مي (بوسليك) — E4');

    await click([...root.querySelectorAll('.tuner__string')].find((b) => b.textContent?.startsWith('ري')));
    await ring(engine, frequencyOfQ(104));
    expect(advice()).toBe('+٢٠٠ سنت · مرتفع — أرخِ الوتر');
    await click(buttonByText(root, 'أسمعني النغمة'));
    expect(engine.callsOf('playTone')).toEqual([[100, 1200]]);

    await silence(engine);
    expect(byTestId(root, 'tuner-note')[0].textContent).toBe('—');
    expect(advice()).toBe('— · بانتظار الصوت…');

    await cleanUp();
    expect(engine.callsOf('stopListening')).toHaveLength(1);
  });

  it('reads a pluck only once it has settled, holding the last reading through the attack, the dot agreeing with the words', async () => {
    learnerStore.updateSettings({ instrumentId: 'oud' });
    const engine = new FakeEngine();
    const root = await mount(<TunerScreen navigate={() => {}} engine={engine} />);
    const advice = () => byTestId(root, 'tuner-advice')[0].textContent ?? '';
    const dot = () => root.querySelector('.needle__dot')?.className.replace('needle__dot needle__dot--', '');
    await click(byTestId(root, 'tuner-start')[0]);
    await settle();
    const g3 = (cents: number) => frequencyOfQ(110) * 2 ** (cents / 1200);
    // A pluck as the detector hears it: an overtone, then a glide from sharp down to 15 cents flat.
    const pluck = async () => {
      const seen: Array<[string, string | undefined]> = [];
      const t0 = (clock += 1);
      await act(() => engine.emit(AUDIO_EVENTS.onset, { t: t0, strength: 300 }));
      for (let i = 0; i < 60; i++) {
        const t = t0 + i * HOP;
        const f0 = i < 2 ? g3(0) * 2 : g3(-15 + 20 * Math.exp(-(t - t0) / 0.08));
        await act(() => engine.emit(AUDIO_EVENTS.pitch, { t, f0, conf: i < 2 ? 0.7 : 0.99, rms: 0.1 }));
        seen.push([advice(), dot()]);
      }
      clock = t0 + 60 * HOP;
      return seen;
    };
    const first = await pluck();
    expect(first[0]).toEqual(['— · أسمعك… أنتظر أن يستقرّ الوتر', 'none']);
    const again = await pluck();
    for (const [words, tone] of [...first, ...again]) {
      expect(words).not.toMatch(/مضبوط|مرتفع/u);
      if (words.includes('منخفض')) expect(tone).toBe('good');
      else expect(tone).toBe('none');
    }
    // The second pluck never blanks the first one's reading.
    expect(again.every(([words]) => words.includes('منخفض'))).toBe(true);
    expect(advice()).toBe('−١٥ سنت · منخفض — شدّ الوتر');
  });

  it.each([
    ['arabic', '١٦٤٫٠ هرتز', '١٤٦٫٨ هرتز'],
    ['western', '164.0 هرتز', '146.8 هرتز'],
  ] as const)('writes frequencies in %s digits with the one unit word هرتز', async (digits, reading, openD) => {
    learnerStore.updateSettings({ instrumentId: 'oud', digits });
    const engine = new FakeEngine();
    const root = await mount(<TunerScreen navigate={() => {}} engine={engine} />);
    await click(byTestId(root, 'tuner-start')[0]);
    await settle();
    await ring(engine, frequencyOfQ(104) * 2 ** (-9 / 1200));
    expect(root.querySelector('.tuner__frequency')?.textContent?.startsWith(`${reading} — `)).toBe(true);
    const d = [...root.querySelectorAll('.tuner__string')].find((b) => b.querySelector('.tuner__string-name')?.textContent === 'ري');
    expect(d?.querySelector('.tuner__string-sub')?.textContent?.endsWith(` · ${openD}`)).toBe(true);
  });

  it('shows six strings for the six-course tuning, the low C first', async () => {
    learnerStore.updateSettings({ instrumentId: 'oud', tuningId: 'arabic6' });
    const root = await mount(<TunerScreen navigate={() => {}} engine={new FakeEngine()} />);
    const strings = [...root.querySelectorAll('.tuner__string-row')][0].querySelectorAll('.tuner__string-name');
    expect([...strings].map((s) => s.textContent)).toEqual(['تلقائي', 'دو الغليظ', 'فا', 'لا', 'ري', 'صول', 'دو']);
  });

  it('shows a failure to listen and an engine that stops by itself, and turns listening off', async () => {
    const engine = new FakeEngine();
    // The fake always succeeds; through the interface's type it can be made to refuse.
    const refusing: AudioEngine = engine;
    refusing.startListening = async () => ({ ok: false, messageAr: 'لا ميكروفون' });
    const root = await mount(<TunerScreen navigate={() => {}} engine={engine} />);
    await click(byTestId(root, 'tuner-start')[0]);
    await settle();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('لا ميكروفون');
    expect(byTestId(root, 'tuner-start')[0].textContent).toBe('🎤 ابدأ');

    refusing.startListening = async () => ({ ok: true, messageAr: null });
    await click(byTestId(root, 'tuner-start')[0]);
    await settle();
    expect(root.querySelector('[role="alert"]')).toBeNull();
    await act(() =>
      engine.emit(AUDIO_EVENTS.status, { listening: false, metronome: false, sampleRate: 48000, deviceName: null, messageAr: 'انقطع' }),
    );
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('انقطع');
    expect(byTestId(root, 'tuner-start')[0].textContent).toBe('🎤 ابدأ');
  });

  it('tunes the calibrated qanun course by course and counts the courses in tune', async () => {
    learnerStore.updateSettings({ instrumentId: 'qanun', measuredAudio: { qanun: qanunProfile } });
    const engine = new FakeEngine();
    const root = await mount(<TunerScreen navigate={() => {}} engine={engine} />);
    const advice = () => byTestId(root, 'tuner-advice')[0].textContent;
    // Right to left: "previous" stands on the right and points right, "next" on the left and points left.
    expect(buttonByText(root, 'السابقة')?.textContent).toBe('→ السابقة');
    expect(buttonByText(root, 'التالية')?.textContent).toBe('التالية ←');
    expect(buttonByText(root, 'السابقة')?.disabled).toBe(true);
    await click(byTestId(root, 'tuner-start')[0]);
    await settle();
    expect(advice()).toBe('لا يصل صوت — انقر الجوقة.');
    await ring(engine, frequencyOfQ(72) * 2 ** (20 / 1200));
    expect(advice()).toBe('+٢٠ سنت');
    expect(root.textContent).toContain('تمّت ٠ من ٢٧');
    await silence(engine);
    await ring(engine, frequencyOfQ(72) * 2 ** (-12 / 1200));
    expect(advice()).toBe('مضبوطة');
    expect(root.textContent).toContain('تمّت ١ من ٢٧');
    await click(buttonByText(root, 'التالية'));
    expect(byTestId(root, 'tuner-note')[0].textContent).toBe('ري الغليظ');
    await click(buttonByText(root, 'اسمع الهدف'));
    expect(engine.callsOf('playTone')).toEqual([[76, 1400]]);
  });

  it('plays the sikah drill without listening, and listens again on a new input device', async () => {
    const engine = new FakeEngine();
    const root = await mount(<TunerScreen navigate={() => {}} engine={engine} />);
    const drill = root.querySelector('.tuner__drill')!;
    await click([...drill.querySelectorAll('button')][0]);
    expect(engine.callsOf('playTone')).toEqual([[127, 1000]]);
    await click(byTestId(root, 'tuner-start')[0]);
    await settle();
    learnerStore.updateSettings({ inputDevice: 'Other mic' });
    await settle();
    await settle();
    expect(engine.callsOf('startListening')).toEqual([[null], ['Other mic']]);
    expect(engine.callsOf('stopListening')).toHaveLength(1);
  });
});
