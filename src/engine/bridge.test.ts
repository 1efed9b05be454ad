import { afterEach, describe, expect, it, vi } from 'vitest';
import { engineTexts } from '../messages/engine.ts';
import {
  SIMULATION_STEP,
  createBridge,
  segmentsOfNotes,
  simulationTimeline,
  type Bridge,
  type BridgeEnvironment,
  type BrowserEngine,
  type LudraHost,
} from './bridge.ts';
import { deferred, fakeAudio, fakeStream, settle, type FakeAudioOptions, type FakeContext } from './fakeAudio.ts';
import { AUDIO_EVENTS, type AudioEventName, type EngineStatus } from './types.ts';
import type { EngineSink } from './webEngine.ts';

const { micNotAllowed, micFailed, browserUnsupported } = engineTexts.engine;

afterEach(() => {
  vi.useRealTimers();
});

/** A desktop host that answers commands and delivers events to whoever listens. */
function fakeHost(replies: Record<string, unknown> = {}) {
  const listeners: { event: string; callback: (p: unknown) => void; off: boolean }[] = [];
  const host = {
    invoke: vi.fn(async (command: string, _args: Record<string, unknown>) => {
      const reply = replies[command];
      if (reply instanceof Error) throw reply;
      return reply ?? null;
    }),
    listen: vi.fn(async (event: string, callback: (p: unknown) => void) => {
      const entry = { event, callback, off: false };
      listeners.push(entry);
      return () => void (entry.off = true);
    }),
  } satisfies LudraHost;
  return {
    host,
    emit(event: string, payload: unknown) {
      for (const l of listeners) if (l.event === event && !l.off) l.callback(payload);
    },
    live: (event: string) => listeners.filter((l) => l.event === event && !l.off).length,
  };
}

/** A browser engine that records what the bridge asks of it. */
function fakeEngine() {
  const engine = {
    sink: null as EngineSink | null,
    setProfile: vi.fn(),
    startListening: vi.fn(async () => {}),
    stopListening: vi.fn(async () => {}),
    startMetronome: vi.fn(async () => {}),
    stopMetronome: vi.fn(async () => {}),
    playTone: vi.fn(async () => {}),
    playMelody: vi.fn(async () => {}),
    stopMelody: vi.fn(async () => {}),
  };
  return engine;
}

function desktop(replies?: Record<string, unknown>) {
  const h = fakeHost(replies);
  const loadEngine = vi.fn();
  const bridge = createBridge({ host: h.host, audio: fakeAudio().env, loadEngine });
  return { bridge, loadEngine, ...h };
}

/** The browser line with a recording engine. */
function browser(options: { fails?: boolean } = {}) {
  const engine = fakeEngine();
  const audio = fakeAudio();
  const bridge = createBridge({
    audio: audio.env,
    loadEngine: async (sink) => {
      if (options.fails) throw new Error('the engine file could not be loaded');
      engine.sink = sink;
      return engine as unknown as BrowserEngine;
    },
  });
  return { bridge, engine, audio };
}

/** The browser line with the real browser engine over fake browser facilities. */
function realBrowser(options: FakeAudioOptions = {}, extra: Partial<BridgeEnvironment> = {}) {
  const audio = fakeAudio(options);
  const bridge = createBridge({ audio: audio.env, ...extra });
  return { bridge, ...audio };
}

function record<E extends AudioEventName>(bridge: Bridge, event: E) {
  const got: unknown[] = [];
  const off = bridge.subscribe(event, (p) => got.push(p));
  return { got, off };
}

describe('capabilities', () => {
  it.each([
    ['the host object', { host: fakeHost().host, audio: fakeAudio().env }, { engine: 'desktop', listen: true, measureLatency: true, recordUsage: true, chooseInput: true }],
    ['an audio worklet and WebAssembly', { audio: fakeAudio().env }, { engine: 'browser', listen: true, measureLatency: false, recordUsage: false, chooseInput: false }],
    ['an audio context without a worklet', { audio: fakeAudio({ noWorklet: true }).env }, { engine: 'none', listen: false, measureLatency: false, recordUsage: false, chooseInput: false }],
    ['no WebAssembly', { audio: { ...fakeAudio().env, wasm: false } }, { engine: 'none', listen: false, measureLatency: false, recordUsage: false, chooseInput: false }],
    ['nothing at all', {}, { engine: 'none', listen: false, measureLatency: false, recordUsage: false, chooseInput: false }],
  ])('with %s', (_name, env, want) => {
    expect(createBridge(env as BridgeEnvironment).capabilities()).toEqual(want);
  });
});

describe('desktop line', () => {
  const notes = [
    { qIndex: 120, atMillis: 0, millis: 400 },
    { qIndex: 124, atMillis: 450, millis: 400 },
  ];
  it.each([
    ['list inputs', (b: Bridge) => b.listInputs(), 'list_input_devices', {}],
    ['start listening on a device', (b: Bridge) => b.startListening('USB mic'), 'start_listening', { device: 'USB mic' }],
    ['start listening on the default', (b: Bridge) => b.startListening(null), 'start_listening', { device: null }],
    ['stop listening', (b: Bridge) => b.stopListening(), 'stop_listening', {}],
    ['start the metronome with the defaults', (b: Bridge) => b.startMetronome(90), 'start_metronome', { bpm: 90, beatsPerBar: 4, countInBars: 2 }],
    ['start the metronome without count-in', (b: Bridge) => b.startMetronome(100, 3, 0), 'start_metronome', { bpm: 100, beatsPerBar: 3, countInBars: 0 }],
    ['stop the metronome', (b: Bridge) => b.stopMetronome(), 'stop_metronome', {}],
    ['play a tone of the default length', (b: Bridge) => b.playTone(138), 'play_tone', { qIndex: 138, millis: 700 }],
    ['play a tone', (b: Bridge) => b.playTone(131, 900), 'play_tone', { qIndex: 131, millis: 900 }],
    ['play a melody', (b: Bridge) => b.playMelody(notes), 'play_melody', { notes }],
    ['stop the melody', (b: Bridge) => b.stopMelody(), 'stop_melody', {}],
    ['set the reference pitch', (b: Bridge) => b.setReferencePitch(442), 'set_reference_pitch', { hz: 442 }],
    ['set a reference pitch that is not a number', (b: Bridge) => b.setReferencePitch(NaN), 'set_reference_pitch', { hz: 440 }],
    ['set a reference pitch too high', (b: Bridge) => b.setReferencePitch(500), 'set_reference_pitch', { hz: 465 }],
    ['set a reference pitch too low', (b: Bridge) => b.setReferencePitch(400), 'set_reference_pitch', { hz: 415 }],
    ['set an infinite reference pitch', (b: Bridge) => b.setReferencePitch(Infinity), 'set_reference_pitch', { hz: 440 }],
    ['set the latency', (b: Bridge) => b.setLatency(35), 'set_latency', { millis: 35 }],
    ['measure the latency', (b: Bridge) => b.measureLatency(), 'measure_latency', {}],
    [
      'set the instrument',
      (b: Bridge) => b.setInstrument({ minF0Hz: 80, maxF0Hz: 900, onsetFloor: 20, onsetSensitivity: 1.8, segmentToleranceCents: 40 } as never),
      'set_instrument',
      { minHz: 80, maxHz: 900, onsetFloor: 20, onsetSensitivity: 1.8 },
    ],
    ['say ready', (b: Bridge) => b.ready(), 'ready', {}],
  ])('%s invokes the host command with its arguments', async (_name, call, command, args) => {
    const { bridge, host, loadEngine } = desktop();
    await call(bridge);
    expect(host.invoke.mock.calls).toEqual([[command, args]]);
    expect(loadEngine).not.toHaveBeenCalled();
  });

  it('returns what the host answers: device names, and true for a melody', async () => {
    const { bridge } = desktop({ list_input_devices: ['Mic A', 7, 'Mic B'] });
    expect(await bridge.listInputs()).toEqual(['Mic A', 'Mic B']);
    expect(await bridge.playMelody([])).toBe(true);
    expect(await bridge.startListening(null)).toEqual({ ok: true, messageAr: null });
  });

  it('ignores a failing ready but passes other failures on', async () => {
    const { bridge } = desktop({ ready: new Error('no splash'), play_tone: new Error('closed') });
    await expect(bridge.ready()).resolves.toBeUndefined();
    await expect(bridge.playTone(138)).rejects.toThrow('closed');
  });

  it('subscribes through the host too, and unsubscribing stops both kinds of delivery', async () => {
    const { bridge, host, emit, live } = desktop();
    const got: unknown[] = [];
    const off = bridge.subscribe(AUDIO_EVENTS.pitch, (p) => got.push(p));
    expect(host.listen).toHaveBeenCalledWith('audio://pitch-frame', expect.any(Function));
    await settle();
    const before = live('audio://pitch-frame');
    emit('audio://pitch-frame', { t: 1, f0: 220, conf: 0.9, rms: 0.1 });
    bridge.emitLocally(AUDIO_EVENTS.pitch, { t: 2, f0: null, conf: 0, rms: 0 });
    expect(got).toEqual([
      { t: 1, f0: 220, conf: 0.9, rms: 0.1 },
      { t: 2, f0: null, conf: 0, rms: 0 },
    ]);
    off();
    expect(live('audio://pitch-frame')).toBe(before - 1);
    emit('audio://pitch-frame', { t: 3, f0: 220, conf: 0.9, rms: 0.1 });
    bridge.emitLocally(AUDIO_EVENTS.pitch, { t: 4, f0: null, conf: 0, rms: 0 });
    expect(got).toHaveLength(2);
  });

  it('an unsubscribe before the host confirms the subscription still undoes it', async () => {
    const { bridge, emit } = desktop();
    const got: unknown[] = [];
    bridge.subscribe(AUDIO_EVENTS.onset, (p) => got.push(p))();
    await settle();
    emit('audio://onset', { t: 1, strength: 40 });
    expect(got).toEqual([]);
  });

  it('survives a host that cannot subscribe', () => {
    const host: LudraHost = { invoke: async () => null, listen: () => Promise.reject(new Error('no events')) };
    const bridge = createBridge({ host });
    const got: unknown[] = [];
    bridge.subscribe(AUDIO_EVENTS.status, (p) => got.push(p));
    bridge.emitLocally(AUDIO_EVENTS.status, { listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: null });
    expect(got).toHaveLength(1);
  });

  it('feeds the capture recorder and the latest values from host events', async () => {
    const { bridge, emit } = desktop();
    bridge.capture.startCapture();
    await settle();
    emit('audio://pitch-frame', { t: 1, f0: 220, conf: 0.9, rms: 0.1 });
    emit('audio://metronome-tick', { t: 0.5, beat: 1, bar: 1, countIn: true });
    expect(bridge.capture.endCapture().frames).toEqual([{ t: 1, f0: 220, conf: 0.9, rms: 0.1 }]);
    expect(bridge.latestTick()).toEqual({ t: 0.5, beat: 1, bar: 1, countIn: true });
  });
});

describe('invoking the host', () => {
  it('fails in a browser with the Arabic sentence naming the command', async () => {
    await expect(createBridge({}).invoke('update_target')).rejects.toThrow('الأمر update_target يحتاج تطبيق سطح المكتب');
  });

  it('passes the command and arguments through on the desktop', async () => {
    const { bridge, host } = desktop({ update_target: { target: 'x' } });
    expect(await bridge.invoke('update_target', { a: 1 })).toEqual({ target: 'x' });
    expect(host.invoke).toHaveBeenCalledWith('update_target', { a: 1 });
  });
});

describe('the failure path of start listening', () => {
  it.each([
    ['a not-allowed error', Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }), micNotAllowed],
    ['a security error about permission', Object.assign(new Error('permission policy'), { name: 'SecurityError' }), micNotAllowed],
    ['a plain text saying Permission', 'Permission dismissed', micNotAllowed],
    ['a missing device', Object.assign(new Error('Requested device not found'), { name: 'NotFoundError' }), micFailed],
    ['a busy device', Object.assign(new Error('Could not start audio source'), { name: 'NotReadableError' }), micFailed],
  ])('in a browser, %s gives its message, returned and emitted as a status', async (_name, error, message) => {
    const { bridge, microphone } = realBrowser();
    microphone.mockRejectedValue(error);
    const statuses = record(bridge, AUDIO_EVENTS.status);
    expect(await bridge.startListening(null)).toEqual({ ok: false, messageAr: message });
    expect(statuses.got).toEqual([{ listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: message }]);
    expect(bridge.latestStatus()?.messageAr).toBe(message);
  });

  it.each([
    ['NotAllowedError: Permission denied', micNotAllowed],
    ['the device vanished', micFailed],
  ])('on the desktop, a failed invoke (%s) takes the same path', async (said, message) => {
    const { bridge } = desktop({ start_listening: new Error(said) });
    const statuses = record(bridge, AUDIO_EVENTS.status);
    expect(await bridge.startListening('Mic')).toEqual({ ok: false, messageAr: message });
    expect(statuses.got).toEqual([{ listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: message }]);
  });

  it.each([
    ['no audio worklet', () => realBrowser({ noWorklet: true }).bridge],
    ['no audio at all', () => createBridge({})],
    ['an engine file that cannot be loaded', () => browser({ fails: true }).bridge],
  ])('with %s it says the browser cannot listen', async (_name, make) => {
    const bridge = make();
    const statuses = record(bridge, AUDIO_EVENTS.status);
    expect(await bridge.startListening(null)).toEqual({ ok: false, messageAr: browserUnsupported });
    expect(statuses.got).toEqual([{ listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: browserUnsupported }]);
    expect(bridge.capabilities().listen).toBe(false);
  });

  it('a failed boot shows the generic microphone message', async () => {
    const { bridge, microphone } = realBrowser({ fetchFails: true });
    expect(await bridge.startListening(null)).toEqual({ ok: false, messageAr: micFailed });
    expect(microphone).not.toHaveBeenCalled();
  });
});

describe('listening in a browser', () => {
  it('two quick starts open the microphone once and both answer ok', async () => {
    const { bridge, microphone, nodes } = realBrowser();
    microphone.mockResolvedValue(fakeStream().stream);
    const results = await Promise.all([bridge.startListening(null), bridge.startListening(null)]);
    expect(results).toEqual([{ ok: true, messageAr: null }, { ok: true, messageAr: null }]);
    expect(microphone).toHaveBeenCalledTimes(1);
    expect(nodes[0].messages('listen')).toEqual([{ type: 'listen', on: true }]);
  });

  it.each([
    ['start, stop', ['start', 'stop']],
    ['start, start, stop', ['start', 'start', 'stop']],
  ])('%s in quick succession leaves capture stopped', async (_name, steps) => {
    const { bridge, microphone, nodes } = realBrowser();
    const asked = deferred<ReturnType<typeof fakeStream>['stream']>();
    const { track, stream } = fakeStream();
    microphone.mockReturnValue(asked.promise);
    const running = steps.map((s) => (s === 'start' ? bridge.startListening(null) : bridge.stopListening()));
    asked.resolve(stream);
    await Promise.all(running);
    await settle();
    const listens = nodes.flatMap((n) => n.messages('listen'));
    expect(listens.some((m) => m.on === true)).toBe(false);
    expect(microphone.mock.calls.length === 0 || track.stopped).toBe(true);
    expect(bridge.updateHoldTaken()).toBe(false);
  });

  it('a stop while the microphone is being asked for stops the late stream', async () => {
    const { bridge, microphone, nodes } = realBrowser();
    const asked = deferred<ReturnType<typeof fakeStream>['stream']>();
    const { track, stream } = fakeStream();
    microphone.mockReturnValue(asked.promise);
    const starting = bridge.startListening(null);
    await settle();
    expect(microphone).toHaveBeenCalledTimes(1);
    await bridge.stopListening();
    asked.resolve(stream);
    expect(await starting).toEqual({ ok: true, messageAr: null });
    expect(track.stopped).toBe(true);
    expect(nodes[0].messages('listen')).toEqual([{ type: 'listen', on: false }]);
  });

  it('gives the engine the instrument profile when it is made and before each start', async () => {
    const { bridge, engine } = browser();
    await bridge.setInstrument({ minF0Hz: 150, maxF0Hz: 1100, onsetFloor: 25, onsetSensitivity: 1.4 });
    await bridge.startListening(null);
    const profile = { minHz: 150, maxHz: 1100, onsetFloor: 25, onsetSensitivity: 1.4 };
    expect(engine.setProfile.mock.calls).toEqual([[profile], [profile]]);
    await bridge.setInstrument({ minF0Hz: 70, maxF0Hz: 700, onsetFloor: 30, onsetSensitivity: 2 });
    expect(engine.setProfile).toHaveBeenLastCalledWith({ minHz: 70, maxHz: 700, onsetFloor: 30, onsetSensitivity: 2 });
    expect(engine.startListening).toHaveBeenCalledTimes(1);
  });

  it('passes the engine sink on as local events', async () => {
    const { bridge, engine } = browser();
    const frames = record(bridge, AUDIO_EVENTS.pitch);
    await bridge.startListening(null);
    engine.sink!.pitch({ t: 1, f0: 330, conf: 0.9, rms: 0.1 });
    engine.sink!.status({ listening: true, metronome: false, sampleRate: 48000, deviceName: 'Mic', messageAr: null });
    expect(frames.got).toEqual([{ t: 1, f0: 330, conf: 0.9, rms: 0.1 }]);
    expect(bridge.latestPitchFrame()).toEqual({ t: 1, f0: 330, conf: 0.9, rms: 0.1 });
    expect(bridge.latestStatus()?.deviceName).toBe('Mic');
  });
});

describe('sound in a browser', () => {
  it('tones and melodies go to the engine at the stored reference pitch', async () => {
    const { bridge, engine } = browser();
    await bridge.playTone(138);
    await bridge.setReferencePitch(NaN);
    await bridge.playTone(162, 300);
    await bridge.setReferencePitch(500);
    expect(await bridge.playMelody([{ qIndex: 138, atMillis: 250, millis: 500 }])).toBe(true);
    expect(engine.playTone.mock.calls).toEqual([
      [440, 700],
      [880, 300],
    ]);
    expect(engine.playMelody.mock.calls).toEqual([[[{ freq: 465, atMillis: 250, millis: 500 }]]]);
    expect(bridge.referencePitch()).toBe(465);
  });

  it('metronome, silence and the desktop-only operations', async () => {
    const { bridge, engine } = browser();
    await bridge.startMetronome(80);
    await bridge.stopMetronome();
    await bridge.stopMelody();
    await bridge.setLatency(40);
    await bridge.ready();
    expect(await bridge.listInputs()).toEqual([]);
    expect(engine.startMetronome.mock.calls).toEqual([[80, 4, 2]]);
    expect(engine.stopMetronome).toHaveBeenCalledTimes(1);
    expect(engine.stopMelody).toHaveBeenCalledTimes(1);
  });

  it('measure latency answers not ok at once, without a sound', () => {
    const { bridge, engine, audio } = browser();
    const answers = record(bridge, AUDIO_EVENTS.latency);
    void bridge.measureLatency();
    expect(answers.got).toEqual([{ millis: 0, ok: false }]);
    expect(engine.playTone).not.toHaveBeenCalled();
    expect(audio.contexts).toEqual([]);
  });

  it('without an engine a melody answers false and plays nothing', async () => {
    const { bridge, contexts } = realBrowser({ noWorklet: true });
    expect(await bridge.playMelody([{ qIndex: 138, atMillis: 0, millis: 500 }])).toBe(false);
    expect(contexts.flatMap((c) => c.oscillators)).toEqual([]);
  });

  it('without an engine a tone is a triangle oscillator with a short rise and an exponential fall', async () => {
    const { bridge, contexts } = realBrowser({ noWorklet: true });
    await bridge.setReferencePitch(442);
    await bridge.playTone(138, 500);
    const [context] = contexts;
    const [osc] = context.oscillators;
    expect(osc.type).toBe('triangle');
    expect(osc.frequency.value).toBe(442);
    expect(context.gains[0].gain.calls).toEqual([
      ['set', 0, 0],
      ['linear', 0.22, 0.01],
      ['exponential', 0.0001, 0.5],
    ]);
    expect([osc.startAt, osc.stopAt]).toEqual([0, [0.55]]);
    expect(context.state).toBe('running');
  });
});

describe('timer metronome', () => {
  function timed() {
    vi.useFakeTimers();
    const t0 = Date.now();
    const made = realBrowser({ noWorklet: true, onContext: (c: FakeContext) => (c.clock = () => (Date.now() - t0) / 1000) });
    return made;
  }

  it('counts in two bars from 1, then counts bars from 1 again, with accented clicks on the first beats', async () => {
    const { bridge, contexts } = timed();
    const ticks = record(bridge, AUDIO_EVENTS.tick);
    const statuses = record(bridge, AUDIO_EVENTS.status);
    await bridge.startMetronome(120);
    expect(statuses.got).toEqual([{ listening: false, metronome: true, sampleRate: 48000, deviceName: null, messageAr: null }]);
    await vi.advanceTimersByTimeAsync(0.1 * 1000 + 10 * 500 + 5);
    expect(ticks.got.map((t) => Object.values(t as object))).toEqual([
      [0.1, 1, 1, true], [0.6, 2, 1, true], [1.1, 3, 1, true], [1.6, 4, 1, true],
      [2.1, 1, 2, true], [2.6, 2, 2, true], [3.1, 3, 2, true], [3.6, 4, 2, true],
      [4.1, 1, 1, false], [4.6, 2, 1, false], [5.1, 3, 1, false],
    ].map(([t, ...rest]) => [expect.closeTo(t as number, 9), ...rest]));
    const clicks = contexts[0].oscillators.slice(0, 11);
    expect(clicks.map((o) => o.frequency.value)).toEqual([1600, 1100, 1100, 1100, 1600, 1100, 1100, 1100, 1600, 1100, 1100]);
    expect(contexts[0].gains[0].gain.calls).toEqual([
      ['set', 0.35, expect.closeTo(0.1, 9)],
      ['exponential', 0.0001, expect.closeTo(0.13, 9)],
    ]);
    expect(contexts[0].gains[1].gain.calls[0]).toEqual(['set', 0.22, expect.closeTo(0.6, 9)]);
    expect(clicks[1].stopAt).toEqual([expect.closeTo(0.65, 9)]);
  });

  it('stop clears the timer, reports it and lets no scheduled tick through', async () => {
    const { bridge } = timed();
    const ticks = record(bridge, AUDIO_EVENTS.tick);
    const statuses = record(bridge, AUDIO_EVENTS.status);
    await bridge.startMetronome(60, 3, 0);
    await vi.advanceTimersByTimeAsync(1150);
    expect(ticks.got).toHaveLength(2);
    await bridge.stopMetronome();
    await vi.advanceTimersByTimeAsync(5000);
    expect(ticks.got).toHaveLength(2);
    expect((statuses.got.at(-1) as EngineStatus)).toEqual({ listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: null });
  });
});

describe('capture recorder', () => {
  const frame = (t: number) => ({ t, f0: 220, conf: 0.9, rms: 0.1 });
  it('collects frames and attacks between start and end only', () => {
    const { bridge } = browser();
    const { capture } = bridge;
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(0));
    capture.startCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(1));
    bridge.emitLocally(AUDIO_EVENTS.onset, { t: 1, strength: 50 });
    bridge.emitLocally(AUDIO_EVENTS.tick, { t: 1.2, beat: 2, bar: 0, countIn: true });
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(2));
    const take = capture.endCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(3));
    expect(take).toEqual({ frames: [frame(1), frame(2)], onsets: [{ t: 1, strength: 50 }] });
    expect(capture.endCapture()).toEqual(take);
    expect(capture.latestTick()).toEqual({ t: 1.2, beat: 2, bar: 0, countIn: true });
    expect(bridge.latestPitchFrame()).toEqual(frame(3));
    capture.clear();
    expect(capture.endCapture()).toEqual({ frames: [], onsets: [] });
    expect(capture.latestTick()).toBeNull();
  });

  it('a new capture starts empty and the returned take is not changed by later frames', () => {
    const { bridge } = browser();
    bridge.capture.startCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(1));
    const first = bridge.capture.endCapture();
    bridge.capture.startCapture();
    bridge.emitLocally(AUDIO_EVENTS.pitch, frame(2));
    expect(first.frames).toEqual([frame(1)]);
    expect(bridge.capture.endCapture().frames).toEqual([frame(2)]);
  });
});

describe('simulated performance', () => {
  it('lays segments out in 0.0107 s steps from the start, with an attack on each note', () => {
    const timeline = simulationTimeline(
      [
        { qIndex: 138, seconds: 0.05 },
        { qIndex: null, seconds: 0.03 },
        { qIndex: 140, seconds: 0.001, centsOff: 100 },
        { qIndex: 140, seconds: 0.0214, centsOff: -50 },
      ],
      2,
    );
    // round(0.05 / 0.0107) = 5, round(0.03 / 0.0107) = 3, a too-short note still gets 1, then 2.
    expect(timeline).toHaveLength(11);
    timeline.forEach(({ frame }, k) => expect(frame.t).toBeCloseTo(2 + k * SIMULATION_STEP, 12));
    expect(timeline.slice(0, 5).map((e) => e.frame.f0)).toEqual(Array(5).fill(440));
    expect(timeline[0].frame).toMatchObject({ conf: 0.95, rms: 0.2 });
    expect(timeline.slice(5, 8).map((e) => e.frame)).toEqual(
      [5, 6, 7].map((k) => ({ t: timeline[k].frame.t, f0: null, conf: 0, rms: 0.001 })),
    );
    expect(timeline[8].frame.f0).toBeCloseTo(440 * 2 ** (4 / 24), 9);
    expect(timeline[9].frame.f0).toBeCloseTo(440 * 2 ** (1 / 24), 9);
    expect(timeline.flatMap((e, k) => (e.onset ? [[k, e.onset.strength, e.onset.t === e.frame.t]] : []))).toEqual([
      [0, 100, true],
      [8, 100, true],
      [9, 100, true],
    ]);
  });

  it('the note-list form holds each note six steps short and leaves six steps of gap', () => {
    const segments = segmentsOfNotes([{ qIndex: 138 }, { qIndex: 142, seconds: 0.35 }], [undefined, -48]);
    const gap = 6 * SIMULATION_STEP;
    expect(segments).toEqual([
      { qIndex: 138, seconds: expect.closeTo(0.7 - gap, 12), centsOff: 0 },
      { qIndex: null, seconds: expect.closeTo(gap, 12), centsOff: 0 },
      { qIndex: 142, seconds: expect.closeTo(0.35 - gap, 12), centsOff: -48 },
      { qIndex: null, seconds: expect.closeTo(gap, 12), centsOff: 0 },
    ]);
    const runs = simulationTimeline(segments, 0).map((e) => (e.frame.f0 === null ? 'gap' : 'note'));
    const lengths = runs.reduce<[string, number][]>((acc, r) => {
      if (acc.length && acc[acc.length - 1][0] === r) acc[acc.length - 1][1]++;
      else acc.push([r, 1]);
      return acc;
    }, []);
    expect(lengths).toEqual([['note', 59], ['gap', 6], ['note', 27], ['gap', 6]]);
  });

  it('releases frames in real time and resolves when played; cancel stops it', async () => {
    vi.useFakeTimers();
    const sim = createBridge({ now: () => Date.now() });
    const frames = record(sim, AUDIO_EVENTS.pitch);
    const onsets = record(sim, AUDIO_EVENTS.onset);
    sim.capture.startCapture();
    const played = sim.simulatePerformance({ notes: [{ qIndex: 138, seconds: 0.2 }] }, 4);
    await vi.advanceTimersByTimeAsync(40);
    expect(frames.got).toHaveLength(4); // t − start ≤ 0.04 s
    expect(onsets.got).toEqual([{ t: 4, strength: 100 }]);
    await vi.advanceTimersByTimeAsync(400);
    expect(await played.done).toBe(true);
    expect(frames.got).toHaveLength(13 + 6); // round((0.2 − 6 steps) / step) = 13, then the gap
    expect(sim.capture.endCapture().frames).toEqual(frames.got);

    const cancelled = sim.simulatePerformance({ segments: [{ qIndex: 140, seconds: 1 }] });
    await vi.advanceTimersByTimeAsync(80);
    cancelled.cancel();
    const heard = frames.got.length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(await cancelled.done).toBe(false);
    expect(frames.got.length).toBe(heard);
  });
});

describe('update hold', () => {
  it.each([
    ['browser', () => browser().bridge],
    ['desktop', () => desktop().bridge],
  ])('on the %s line, listening holds updates back until it stops', async (_line, make) => {
    const bridge = make();
    const changes: boolean[] = [];
    const off = bridge.onUpdateHoldChange((held) => changes.push(held));
    expect(bridge.updateHoldTaken()).toBe(false);
    await bridge.startListening(null);
    await bridge.startListening(null);
    expect(bridge.updateHoldTaken()).toBe(true);
    await bridge.stopListening();
    expect(bridge.updateHoldTaken()).toBe(false);
    off();
    await bridge.startListening(null);
    expect(changes).toEqual([true, false]);
  });

  it('a start that fails holds nothing', async () => {
    const bridge = createBridge({});
    await bridge.startListening(null);
    expect(bridge.updateHoldTaken()).toBe(false);
  });
});

describe('local events', () => {
  it('reach every subscriber of that name even when one throws, and nobody after unsubscribing', () => {
    const bridge = createBridge({});
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const broken = new Error('screen broke');
    const a = vi.fn(() => {
      throw broken;
    });
    bridge.subscribe(AUDIO_EVENTS.latency, a);
    const b = record(bridge, AUDIO_EVENTS.latency);
    const c = record(bridge, AUDIO_EVENTS.status);
    bridge.emitLocally(AUDIO_EVENTS.latency, { millis: 12, ok: true });
    b.off();
    bridge.emitLocally(AUDIO_EVENTS.latency, { millis: 13, ok: true });
    expect(a).toHaveBeenCalledTimes(2);
    expect(b.got).toEqual([{ millis: 12, ok: true }]);
    expect(c.got).toEqual([]);
    expect(logged.mock.calls).toEqual([[broken], [broken]]);
    logged.mockRestore();
  });
});
