import { describe, expect, it } from 'vitest';
import { createBridge, type Bridge, type LudraHost } from './bridge.ts';
import { desktop } from './bridgeFakes.ts';
import { settle } from './fakeAudio.ts';
import { AUDIO_EVENTS } from './types.ts';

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
