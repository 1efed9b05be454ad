import { describe, expect, it } from 'vitest';
import { browser, realBrowser, record } from './bridgeFakes.ts';
import { deferred, fakeStream, settle } from './fakeAudio.ts';
import { AUDIO_EVENTS } from './types.ts';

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
