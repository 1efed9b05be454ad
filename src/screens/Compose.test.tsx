// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { learnerStore } from '../app/learner.ts';
import { FakeEngine } from '../app/fakeEngine.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { navigate, useRoute } from '../app/route.ts';
import { AUDIO_EVENTS, DEFAULT_PROFILE, type PitchFrame } from '../engine/types.ts';
import { frequencyOfQ } from '../music/index.ts';
import { ComposeScreen } from './Compose.tsx';
import { HISTORY_LIMIT, instrumentProfile } from './compose/logic.ts';
import { effectiveInstrumentOf, writeBackup } from '../store/index.ts';
import { loadVexFlowWithFixedMeasure } from '../components/vexflowTesting.ts';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  return cleanUp();
});

const STEP = 0.0107;
const byTestId = (root: ParentNode, id: string) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const one = (root: ParentNode, id: string) => byTestId(root, id)[0];

/** Steady notes of 0.45 s, each followed by a short unvoiced gap, starting 0.5 s apart. */
function hummed(qs: readonly number[], rms = 0.2): PitchFrame[] {
  const frames: PitchFrame[] = [];
  let t = 0;
  for (const q of qs) {
    for (let i = 0; i < 42; i++, t += STEP) frames.push({ t, f0: frequencyOfQ(q), conf: 0.95, rms });
    for (let i = 0; i < 5; i++, t += STEP) frames.push({ t, f0: null, conf: 0, rms: 0.001 });
  }
  return frames;
}

async function open(id?: string) {
  const engine = new FakeEngine();
  const root = await mount(<ComposeScreen id={id} navigate={() => {}} engine={engine} />);
  return { engine, root };
}

async function recordTake(root: HTMLElement, engine: FakeEngine, frames: readonly PitchFrame[]) {
  await click(one(root, 'compose-record'));
  await settle();
  for (const f of frames) engine.emit(AUDIO_EVENTS.pitch, f);
  await click(one(root, 'compose-record'));
}

const chips = (root: HTMLElement) => byTestId(root, 'compose-chip').map((c) => c.textContent);

async function until<T>(probe: () => T | null | undefined): Promise<T> {
  for (let i = 0; i < 200; i++) {
    const found = probe();
    if (found) return found;
    await settle();
  }
  throw new Error('never came');
}

describe('compose screen', () => {
  it('records a hummed take, writes it, and corrects it with undo', async () => {
    const { engine, root } = await open();
    await click(one(root, 'compose-source-voice'));
    await click(one(root, 'compose-record'));
    await settle();
    // The voice listens with the wide default profile; stopping puts the instrument's back.
    expect(engine.callsOf('setInstrument')[0][0]).toMatchObject({ minF0Hz: DEFAULT_PROFILE.minHz, maxF0Hz: DEFAULT_PROFILE.maxHz });
    expect(engine.callsOf('startListening')).toEqual([[null]]);
    expect(one(root, 'compose-source-oud').hasAttribute('disabled')).toBe(true);
    for (const f of hummed([120, 124, 127, 128])) engine.emit(AUDIO_EVENTS.pitch, f);
    await click(one(root, 'compose-record'));

    expect(engine.callsOf('stopListening')).toHaveLength(1);
    expect(engine.callsOf('setInstrument')).toHaveLength(2);
    const oud = effectiveInstrumentOf(learnerStore.getStore(), Date.now(), engine.capabilities());
    expect(engine.callsOf('setInstrument')[1][0]).toEqual(instrumentProfile(oud));
    expect(one(root, 'compose-staff')).toBeTruthy();
    // Starts 0.5 s apart: 120 beats a minute, guessed.
    expect(one(root, 'compose-bpm').textContent).toBe('١٢٠');
    expect(root.textContent).toContain('خمّنتُ الميزان من عزفك');
    expect(chips(root)).toHaveLength(4);
    expect(chips(root)[2]).toContain('مي نصف بيمول');

    await click(byTestId(root, 'compose-chip')[2]);
    await click(one(root, 'compose-up'));
    expect(chips(root)[2]).toMatch(/^مي( |$|—)/u);
    expect(one(root, 'compose-undo-count').textContent).toBe('(١ خطوة يمكن التراجع عنها)');
    await click(one(root, 'compose-undo'));
    expect(chips(root)[2]).toContain('مي نصف بيمول');
    expect(one(root, 'compose-undo').hasAttribute('disabled')).toBe(true);
    // Undo also drops the selection, so the correction buttons go away.
    expect(one(root, 'compose-up')).toBeUndefined();
  });

  it('takes the metronome tempo when its beats were heard during the take', async () => {
    learnerStore.updateSettings({ metronomeBpm: 84 });
    const { engine, root } = await open();
    await click(one(root, 'compose-source-voice'));
    await click(one(root, 'compose-record'));
    await settle();
    engine.emit(AUDIO_EVENTS.tick, { t: 0, beat: 1, bar: 1, countIn: false });
    for (const f of hummed([120, 124, 127, 128])) engine.emit(AUDIO_EVENTS.pitch, f);
    await click(one(root, 'compose-record'));
    expect(one(root, 'compose-bpm').textContent).toBe('٨٤');
    expect(root.textContent).not.toContain('خمّنتُ الميزان');
  });

  it('warns after six seconds in which nothing louder than the floor arrived, and clears when sound comes', async () => {
    vi.useFakeTimers();
    const { engine, root } = await open();
    await click(one(root, 'compose-record'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    for (const f of hummed([120], 0.004)) engine.emit(AUDIO_EVENTS.pitch, f);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5900);
    });
    expect(one(root, 'compose-silence')).toBeUndefined();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(one(root, 'compose-silence').textContent).toContain('لا يصلني صوت من الميكروفون');
    await act(() => engine.emit(AUDIO_EVENTS.pitch, { t: 9, f0: frequencyOfQ(120), conf: 0.9, rms: 0.05 }));
    expect(one(root, 'compose-silence')).toBeUndefined();
  });

  it('ends the take when the engine stops by itself, showing its text', async () => {
    const { engine, root } = await open();
    await click(one(root, 'compose-record'));
    await settle();
    await act(() =>
      engine.emit(AUDIO_EVENTS.status, { listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: 'انقطع الميكروفون' }),
    );
    expect(one(root, 'compose-error').textContent).toBe('انقطع الميكروفون');
    expect(one(root, 'compose-record').textContent).toContain('سجّل');
    expect(engine.callsOf('stopListening')).toHaveLength(1);
    expect(one(root, 'compose-written')).toBeUndefined();
  });

  it('says when a take has no notes, and when the learner deleted them all', async () => {
    const { engine, root } = await open();
    await recordTake(root, engine, hummed([]).concat([{ t: 0, f0: null, conf: 0, rms: 0.1 }]));
    expect(one(root, 'compose-empty').textContent).toContain('لم أسمع نغمات واضحة');

    await recordTake(root, engine, hummed([120]));
    await click(byTestId(root, 'compose-chip')[0]);
    await click(one(root, 'compose-remove'));
    expect(one(root, 'compose-empty').textContent).toContain('حذفت كل النغمات');
  });

  it('re-reads the kept take when the source changes, and the change can be undone', async () => {
    const { engine, root } = await open();
    // A violin-like slide the instrument's narrow window splits but the voice's reading keeps whole is not needed:
    // any re-reading pushes the melody written before it.
    await recordTake(root, engine, hummed([120, 124, 127, 128]));
    expect(one(root, 'compose-undo').hasAttribute('disabled')).toBe(true);
    await click(one(root, 'compose-source-voice'));
    expect(one(root, 'compose-undo-count').textContent).toBe('(١ خطوة يمكن التراجع عنها)');
    expect(one(root, 'compose-smoothing')).toBeTruthy();
    await click(one(root, 'compose-undo'));
    expect(one(root, 'compose-undo').hasAttribute('disabled')).toBe(true);
  });

  it(`keeps at most ${HISTORY_LIMIT} undo steps`, async () => {
    const { engine, root } = await open();
    await recordTake(root, engine, hummed([120, 124, 127, 128]));
    await click(byTestId(root, 'compose-chip')[0]);
    for (let i = 0; i < HISTORY_LIMIT + 3; i++) await click(one(root, i % 2 === 0 ? 'compose-up' : 'compose-down'));
    expect(one(root, 'compose-undo-count').textContent).toBe('(٢٥ خطوة يمكن التراجع عنها)');
  });

  it('saves a new melody, then saves over it, and saves as new when it was deleted elsewhere', async () => {
    const { engine, root } = await open();
    await recordTake(root, engine, hummed([120, 124, 127, 128]));
    await click(one(root, 'compose-save-new'));
    let saved = learnerStore.getStore().melodies;
    expect(saved.map((m) => m.nameAr)).toEqual(['لحن بلا اسم']);
    expect(saved[0].notes.map((n) => n.q)).toEqual([120, 124, 127, 128]);
    expect(root.textContent).toContain('تعدّل «لحن بلا اسم» — الحفظ يكتب فوقه.');

    const input = one(root, 'compose-name') as HTMLInputElement;
    await act(() => {
      input.value = 'سماعي';
      input.dispatchEvent(new Event('input'));
    });
    await click(byTestId(root, 'compose-chip')[0]);
    await click(one(root, 'compose-up'));
    await click(one(root, 'compose-save-over'));
    saved = learnerStore.getStore().melodies;
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ nameAr: 'سماعي' });
    expect(saved[0].notes[0].q).toBe(121);

    learnerStore.deleteMelody(saved[0].id);
    await settle();
    await click(one(root, 'compose-save-over'));
    expect(learnerStore.getStore().melodies.map((m) => m.nameAr)).toEqual(['سماعي']);
    expect(root.textContent).toContain('حُذف هذا اللحن من مكان آخر، فحفظتُ تعديلك لحناً جديداً.');
    await click(one(root, 'compose-save-copy'));
    expect(learnerStore.getStore().melodies).toHaveLength(2);
    expect(root.textContent).not.toContain('حُذف هذا اللحن من مكان آخر');
  });

  it('gives a new melody its address on the first save without losing the take, and reload opens it', async () => {
    /** The screen as the shell keys it: opened again only when another screen is asked for. */
    function Routed({ engine }: { engine: FakeEngine }) {
      const { route, screen } = useRoute();
      return route.name === 'compose' ? <ComposeScreen key={screen} id={route.id} navigate={navigate} engine={engine} /> : null;
    }
    const go = (hash: string) =>
      act(() => {
        location.hash = hash;
        window.dispatchEvent(new HashChangeEvent('hashchange'));
      });
    await go('#/compose');
    const engine = new FakeEngine();
    const root = await mount(<Routed engine={engine} />);
    await recordTake(root, engine, hummed([120, 124, 127, 128]));
    await click(byTestId(root, 'compose-chip')[2]);
    await click(one(root, 'compose-up'));
    await click(one(root, 'compose-save-new'));
    await settle();

    const [saved] = learnerStore.getStore().melodies;
    expect(location.hash).toBe(`#/compose/${saved.id}`);
    // Still the same screen: the take with its curve, the undo history and the selection are kept.
    expect(one(root, 'compose-curve-toggle')).toBeTruthy();
    expect(root.textContent).not.toContain('لا أحتفظ بالتسجيل');
    expect(one(root, 'compose-undo-count').textContent).toBe('(١ خطوة يمكن التراجع عنها)');
    expect(byTestId(root, 'compose-chip')[2].getAttribute('aria-pressed')).toBe('true');
    // The melody is the one heard, not its stored read-back (which no longer knows the tempo was guessed).
    expect(root.textContent).toContain('خمّنتُ الميزان من عزفك');
    expect(root.textContent).toContain('تعدّل «لحن بلا اسم» — الحفظ يكتب فوقه.');
    // Saving over it keeps the address; a copy takes the copy's.
    await click(one(root, 'compose-save-over'));
    expect(location.hash).toBe(`#/compose/${saved.id}`);
    await click(one(root, 'compose-save-copy'));
    const copy = learnerStore.getStore().melodies[1];
    expect(location.hash).toBe(`#/compose/${copy.id}`);
    expect(one(root, 'compose-curve-toggle')).toBeTruthy();

    // Reload: the address opens the saved copy, without a take.
    await act(() => render(null, root));
    const reloaded = await mount(<Routed engine={new FakeEngine()} />);
    expect(chips(reloaded)).toHaveLength(4);
    expect(chips(reloaded)[2]).toMatch(/^مي( |$|—)/u);
    expect(reloaded.textContent).toContain('لا أحتفظ بالتسجيل مع اللحن المحفوظ');
    expect(reloaded.textContent).toContain('تعدّل «لحن بلا اسم»');

    // "لحن جديد" gives the address back to a fresh melody; the sidebar's compose opens a fresh screen.
    await click(one(reloaded, 'compose-fresh'));
    expect(location.hash).toBe('#/compose');
    await go(`#/compose/${saved.id}`);
    expect(chips(reloaded)).toHaveLength(4);
    await go('#/compose');
    expect(chips(reloaded)).toHaveLength(0);
  });

  it('opens a saved melody without a curve; recording again leaves the saved one untouched', async () => {
    const id = learnerStore.addMelody({
      nameAr: 'بشرف',
      bpm: 100,
      notes: [
        { q: 120, beats: 1, rest: false, edited: false, seconds: 0.6 },
        { q: 124, beats: 2, rest: false, edited: false, seconds: 1.2 },
      ],
    });
    const { engine, root } = await open(id);
    expect(chips(root)).toHaveLength(2);
    expect(one(root, 'compose-bpm').textContent).toBe('١٠٠');
    expect(root.textContent).toContain('لا أحتفظ بالتسجيل مع اللحن المحفوظ');
    expect((one(root, 'compose-name') as HTMLInputElement).value).toBe('بشرف');

    await recordTake(root, engine, hummed([130, 132, 134, 136]));
    expect(root.textContent).not.toContain('تعدّل «بشرف»');
    expect(one(root, 'compose-save-new')).toBeTruthy();
    expect(learnerStore.findMelody(id)?.notes.map((n) => n.q)).toEqual([120, 124]);
  });

  it.each([
    ['oud', true, ['C5', 'E𝄳5']],
    ['violin', false, ['C4', 'E𝄳4']],
  ])('writes the staff for the %s (small 8 below the clef: %s) and keeps the pitches heard', async (instrumentId, octaveBelow, written) => {
    const gClef8vb = (await loadVexFlowWithFixedMeasure()).default.Glyphs.gClef8vb;
    learnerStore.updateSettings({ instrumentId });
    const id = learnerStore.addMelody({
      nameAr: 'سماعي',
      bpm: 100,
      notes: [
        { q: 120, beats: 1, rest: false, edited: false, seconds: 0.6 },
        { q: 127, beats: 1, rest: false, edited: false, seconds: 0.6 },
      ],
    });
    const { root } = await open(id);
    const svg = await until(() => one(root, 'compose-staff').querySelector('svg'));
    expect(svg.innerHTML.includes(gClef8vb)).toBe(octaveBelow);
    expect(chips(root).map((c) => c?.split(' — ').pop())).toEqual(written);
    await click(one(root, 'compose-save-over'));
    expect(learnerStore.findMelody(id)?.notes.map((n) => n.q)).toEqual([120, 127]);
  });

  it('says when the save failed and keeps the melody on screen', async () => {
    const { engine, root } = await open();
    await recordTake(root, engine, hummed([120, 124, 127, 128]));
    const full = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    try {
      await click(one(root, 'compose-save-new'));
      expect(one(root, 'compose-save-note').textContent).toContain('لم أستطع حفظ اللحن');
      expect(chips(root)).toHaveLength(4);
      // A reload must not open the address of a melody that was never kept.
      expect(location.hash).not.toMatch(/^#\/compose\/./u);
    } finally {
      full.mockRestore();
    }
  });

  it('plays what was written, one tone at a time when the engine has no melody command', async () => {
    vi.useFakeTimers();
    const { engine, root } = await open();
    await click(one(root, 'compose-record'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    for (const f of hummed([120, 124, 127, 128])) engine.emit(AUDIO_EVENTS.pitch, f);
    await click(one(root, 'compose-record'));
    await click(buttonByText(root, 'اسمع ما كتبت'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    // Quarter notes at 120: each 500 ms, sounding 470 ms.
    expect(engine.callsOf('playTone')).toEqual([
      [120, 470],
      [124, 470],
      [127, 470],
      [128, 470],
    ]);
  });
  it('cuts the note under a click on the curve, selecting its first part', async () => {
    const { engine, root } = await open();
    const frames = hummed([120, 124, 127, 130]);
    await recordTake(root, engine, frames);
    expect(chips(root)).toHaveLength(4);
    const svg = one(root, 'compose-curve');
    // The drawing is 760 units wide with the time axis from 56 to 752; lay it out 1:1.
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 760, height: 200, right: 760, bottom: 200, x: 0, y: 0, toJSON: () => ({}) });
    const tEnd = frames[frames.length - 1].t;
    const at = 0.2;
    await act(() => {
      svg.dispatchEvent(new MouseEvent('click', { clientX: 56 + (at / tEnd) * 696, bubbles: true }));
    });
    expect(chips(root)).toHaveLength(5);
    expect(byTestId(root, 'compose-chip')[0].getAttribute('aria-pressed')).toBe('true');
    expect(one(root, 'compose-undo-count').textContent).toBe('(١ خطوة يمكن التراجع عنها)');
  });

  it('takes in the melodies of an exchange file as copies, and names what it refuses', async () => {
    learnerStore.addMelody({ nameAr: 'لونغا', bpm: 90, notes: [{ q: 120, beats: 1, rest: false, edited: false }] });
    const file = writeBackup(learnerStore);
    const { root } = await open();
    expect(one(root, 'compose-exchange-save').hasAttribute('disabled')).toBe(false);
    const choose = async (text: string) => {
      const input = one(root, 'compose-exchange-file') as HTMLInputElement;
      Object.defineProperty(input, 'files', { value: [new File([text], 'ludra.json', { type: 'application/json' })], configurable: true });
      await act(() => {
        input.dispatchEvent(new Event('change'));
      });
      await settle();
    };
    await choose(file);
    expect(one(root, 'compose-exchange-note').textContent).toBe('أضفتُ لحناً واحداً.');
    expect(learnerStore.getStore().melodies.map((m) => m.nameAr)).toEqual(['لونغا', 'لونغا']);
    await choose('{"kind":"other"}');
    expect(one(root, 'compose-exchange-note').textContent).toBe('هذا ليس ملف لودرا.');
    expect(learnerStore.getStore().melodies).toHaveLength(2);
  });
});
