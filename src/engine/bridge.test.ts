import { describe, expect, it, vi } from 'vitest';
import { engineTexts } from '../messages/engine.ts';
import { createBridge, pageEnvironment, type BridgeEnvironment, type LudraHost } from './bridge.ts';
import { browser, desktop, fakeHost, realBrowser, record } from './bridgeFakes.ts';
import { fakeAudio } from './fakeAudio.ts';
import { AUDIO_EVENTS } from './types.ts';

const { micNotAllowed, micFailed, browserUnsupported } = engineTexts.engine;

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

describe('choosing the line', () => {
  it.each([
    ['arrives', false, 'none'],
    ['goes away', true, 'desktop'],
  ])('a host that %s after the bridge is made changes nothing', async (_name, atStart, engine) => {
    const { host } = fakeHost();
    let present: LudraHost | null = atStart ? host : null;
    const bridge = createBridge({
      get host() {
        return present;
      },
    });
    present = atStart ? null : host;
    expect(bridge.capabilities().engine).toBe(engine);
    bridge.subscribe(AUDIO_EVENTS.pitch, () => undefined);
    await bridge.stopListening();
    expect(host.invoke.mock.calls).toEqual(atStart ? [['stop_listening', {}]] : []);
    expect(host.listen.mock.calls.length > 0).toBe(atStart);
  });

  it('the page environment finds the host object in the page', () => {
    expect(createBridge(pageEnvironment({ ludraHost: fakeHost().host })).capabilities().engine).toBe('desktop');
    expect(createBridge(pageEnvironment({})).capabilities().engine).toBe('none');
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
