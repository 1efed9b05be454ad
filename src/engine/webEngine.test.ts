import { describe, expect, it } from 'vitest';
import { deferred, fakeAudio, fakeStream, settle, type FakeAudioOptions } from './fakeAudio.ts';
import type { EngineStatus, MetronomeTick, OnsetEvent, PitchFrame } from './types.ts';
import { PROCESSING_ON_AR, WebEngine, type MediaStreamLike } from './webEngine.ts';

function setup(options: FakeAudioOptions = {}) {
  const audio = fakeAudio(options);
  const heard = { pitch: [] as PitchFrame[], onset: [] as OnsetEvent[], tick: [] as MetronomeTick[], status: [] as EngineStatus[] };
  const engine = new WebEngine(
    {
      pitch: (f) => heard.pitch.push(f),
      onset: (o) => heard.onset.push(o),
      tick: (t) => heard.tick.push(t),
      status: (s) => heard.status.push(s),
    },
    audio.env,
  );
  return { engine, heard, ...audio };
}

describe('receive', () => {
  it('decodes events five numbers at a time: kind 0 is a pitch frame, NaN an unvoiced one; others are attacks', () => {
    const { engine, heard } = setup();
    engine.receive({
      type: 'events',
      events: Float64Array.of(0, 1.5, NaN, 0, 0.01, 0, 1.52, 220.5, 0.93, 0.2, 1, 1.53, 55, 0, 0, 2, 1.54, 30, 0, 0),
    });
    expect(heard.pitch).toEqual([
      { t: 1.5, f0: null, conf: 0, rms: 0.01 },
      { t: 1.52, f0: 220.5, conf: 0.93, rms: 0.2 },
    ]);
    expect(heard.onset).toEqual([
      { t: 1.53, strength: 55 },
      { t: 1.54, strength: 30 },
    ]);
  });

  it.each([
    ['a whole tick', { t: 2.5, beat: 3, bar: 2, countIn: false }, { t: 2.5, beat: 3, bar: 2, countIn: false }],
    ['a count-in tick with a bar below 1', { t: 0.5, beat: 2, bar: -1, countIn: true }, { t: 0.5, beat: 2, bar: -1, countIn: true }],
    ['no bar', { t: 1, beat: 2, countIn: true }, { t: 1, beat: 2, bar: 1, countIn: true }],
    ['bar 0', { t: 1, beat: 2, bar: 0, countIn: true }, { t: 1, beat: 2, bar: 1, countIn: true }],
    ['nothing but the type', {}, { t: 0, beat: 1, bar: 1, countIn: false }],
    ['countIn that is only truthy', { t: 1, beat: 1, bar: 1, countIn: 1 }, { t: 1, beat: 1, bar: 1, countIn: false }],
    ['countIn as text', { t: 1, beat: 1, bar: 1, countIn: 'true' }, { t: 1, beat: 1, bar: 1, countIn: false }],
  ])('reads a tick message with %s', (_name, fields, want) => {
    const { engine, heard } = setup();
    engine.receive({ type: 'tick', ...fields });
    expect(heard.tick).toEqual([want]);
  });

  it('ignores messages it does not know', () => {
    const { engine, heard } = setup();
    for (const m of [null, 7, 'tick', { type: 'status', listening: true }, { type: 'events' }]) engine.receive(m);
    expect(heard).toEqual({ pitch: [], onset: [], tick: [], status: [] });
  });
});

describe('boot', () => {
  it('builds the context, the node and the module once, and posts the profile after "ready"', async () => {
    const { engine, contexts, nodes, fetched } = setup();
    engine.setProfile({ minHz: 80, maxHz: 700, onsetFloor: 12, onsetSensitivity: 2.2 });
    expect(engine.now()).toBe(0);
    expect(engine.sampleRate).toBe(0);
    await Promise.all([engine.boot(), engine.boot()]);
    await engine.boot();
    expect(contexts).toHaveLength(1);
    expect(contexts[0].options).toEqual({ latencyHint: 'interactive' });
    expect(contexts[0].modules).toEqual(['/ludra-processor.js']);
    expect(fetched).toEqual(['/ludra-dsp.wasm']);
    const [node] = nodes;
    expect(nodes).toHaveLength(1);
    expect(node.name).toBe('ludra-processor');
    expect(node.options).toEqual({ numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    expect(node.connected).toEqual([contexts[0].destination]);
    expect(node.types()).toEqual(['boot', 'profile']);
    const [boot, profile] = node.posted;
    expect(boot.transfer).toEqual([boot.message.bytes]);
    expect(profile.message.profile).toEqual({ minHz: 80, maxHz: 700, onsetFloor: 12, onsetSensitivity: 2.2 });
    expect(engine.sampleRate).toBe(48000);
    engine.setProfile({ minHz: 60, maxHz: 900, onsetFloor: 30, onsetSensitivity: 1.5 });
    expect(node.posted.at(-1)!.message).toEqual({ type: 'profile', profile: { minHz: 60, maxHz: 900, onsetFloor: 30, onsetSensitivity: 1.5 } });
  });

  it('keeps a failed boot until close, then boots afresh', async () => {
    const broken = setup({ fetchFails: true });
    await expect(broken.engine.startListening()).rejects.toThrow('404');
    await expect(broken.engine.playTone(440, 500)).rejects.toThrow('404');
    expect(broken.contexts).toHaveLength(1);
    expect(broken.microphone).not.toHaveBeenCalled();
    await broken.engine.close();
    expect(broken.contexts[0].closed).toBe(true);
    await expect(broken.engine.boot()).rejects.toThrow('404');
    expect(broken.contexts).toHaveLength(2);
  });

  it('rejects when the worklet cannot start the analysis', async () => {
    const { engine } = setup({ answer: { type: 'bootFailed', message: 'CompileError' } });
    await expect(engine.boot()).rejects.toThrow('CompileError');
  });
});

describe('listening', () => {
  it('opens the raw microphone, connects it into the worklet and reports the device', async () => {
    const { engine, microphone, contexts, nodes, heard } = setup();
    const { stream } = fakeStream('USB mic');
    microphone.mockResolvedValue(stream);
    await engine.startListening();
    expect(microphone).toHaveBeenCalledWith({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
    });
    expect(contexts[0].state).toBe('running');
    expect(contexts[0].sources[0].connected).toEqual([nodes[0]]);
    expect(nodes[0].posted.at(-1)!.message).toEqual({ type: 'listen', on: true });
    expect(heard.status).toEqual([{ listening: true, metronome: false, sampleRate: 48000, deviceName: 'USB mic', messageAr: null }]);
  });

  it('a stop during the microphone request stops the late stream and never starts listening', async () => {
    const { engine, microphone, contexts, nodes, heard } = setup();
    const asked = deferred<MediaStreamLike>();
    microphone.mockReturnValue(asked.promise);
    const starting = engine.startListening();
    await settle();
    expect(microphone).toHaveBeenCalledTimes(1);
    await engine.stopListening();
    const { track, stream } = fakeStream();
    asked.resolve(stream);
    await starting;
    expect(track.stopped).toBe(true);
    expect(contexts[0].sources).toEqual([]);
    expect(nodes[0].types().filter((t) => t === 'listen')).toEqual(['listen']);
    expect(nodes[0].posted.at(-1)!.message).toEqual({ type: 'listen', on: false });
    expect(heard.status.map((s) => s.listening)).toEqual([false]);
  });

  it('a second start while the first waits for the microphone leaves one stream, the second one', async () => {
    const { engine, microphone, contexts } = setup();
    const first = deferred<MediaStreamLike>();
    const a = fakeStream('first');
    const b = fakeStream('second');
    microphone.mockReturnValueOnce(first.promise).mockResolvedValueOnce(b.stream);
    const starting = engine.startListening();
    await settle();
    expect(microphone).toHaveBeenCalledTimes(1);
    await engine.startListening();
    first.resolve(a.stream);
    await starting;
    expect(a.track.stopped).toBe(true);
    expect(b.track.stopped).toBe(false);
    expect(contexts[0].sources.map((s) => s.stream)).toEqual([b.stream]);
  });

  it('stop releases the microphone, and a later start asks for it again', async () => {
    const { engine, microphone, contexts, heard } = setup();
    const a = fakeStream();
    microphone.mockResolvedValue(a.stream);
    await engine.startListening();
    await engine.stopListening();
    expect(a.track.stopped).toBe(true);
    expect(contexts[0].sources[0].disconnected).toBe(true);
    expect(heard.status.at(-1)).toMatchObject({ listening: false, messageAr: null });
    await engine.startListening();
    expect(microphone).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['echo cancellation', { echoCancellation: true }, PROCESSING_ON_AR],
    ['noise suppression', { noiseSuppression: true }, PROCESSING_ON_AR],
    ['automatic gain', { autoGainControl: true }, PROCESSING_ON_AR],
    ['nothing on', { echoCancellation: false, noiseSuppression: false, autoGainControl: false }, null],
    ['no settings reported', {}, null],
  ])('with %s kept on by the browser, the listening statuses carry the right message', async (_name, settings, message) => {
    const { engine, microphone, heard } = setup();
    microphone.mockResolvedValue(fakeStream('', settings).stream);
    await engine.startListening();
    await engine.startListening();
    await engine.stopListening();
    expect(heard.status.map((s) => [s.listening, s.messageAr, s.deviceName])).toEqual([
      [true, message, null],
      [true, message, null],
      [false, null, null],
    ]);
  });

  it('a refused microphone rejects with the browser error', async () => {
    const { engine, microphone, heard } = setup();
    microphone.mockRejectedValue(Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }));
    await expect(engine.startListening()).rejects.toMatchObject({ name: 'NotAllowedError' });
    expect(heard.status).toEqual([]);
  });
});

describe('output', () => {
  it('posts metronome, tone, melody and silence messages, waking the context first', async () => {
    const { engine, nodes, contexts } = setup();
    await engine.stopMelody();
    await engine.stopMetronome();
    expect(nodes).toEqual([]);
    await engine.startMetronome(96, 4, 2);
    expect(contexts[0].state).toBe('running');
    await engine.playTone(440, 700);
    await engine.playMelody([
      { freq: 261.6, atMillis: 0, millis: 400 },
      { freq: 293.7, atMillis: 450, millis: 400 },
    ]);
    await engine.stopMelody();
    await engine.stopMetronome();
    expect(nodes[0].posted.slice(2).map((p) => p.message)).toEqual([
      { type: 'metronome', on: true, bpm: 96, beatsPerBar: 4, countInBars: 2 },
      { type: 'tone', freq: 440, millis: 700, atMillis: 0 },
      { type: 'tone', freq: 261.6, atMillis: 0, millis: 400 },
      { type: 'tone', freq: 293.7, atMillis: 450, millis: 400 },
      { type: 'silence' },
      { type: 'metronome', on: false },
    ]);
  });

  it('close stops listening, disconnects, closes the context and forgets the boot', async () => {
    const { engine, microphone, nodes, contexts } = setup();
    const a = fakeStream();
    microphone.mockResolvedValue(a.stream);
    await engine.startListening();
    await engine.close();
    expect(a.track.stopped).toBe(true);
    expect(nodes[0].disconnected).toBe(true);
    expect(contexts[0].closed).toBe(true);
    expect(engine.now()).toBe(0);
    await engine.boot();
    expect(contexts).toHaveLength(2);
  });
});
