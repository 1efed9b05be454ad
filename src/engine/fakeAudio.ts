// Stand-ins for the browser's audio facilities, for the engine tests: an
// audio context that records what is scheduled on it, a worklet node whose
// port records what the page posts (and answers "boot"), and microphone
// streams whose tracks know whether they were stopped. Used by the tests only.
import { vi } from 'vitest';
import type { AudioContextLike, MediaStreamLike, TrackSettingsLike, WebAudioEnvironment } from './webEngine.ts';

export class FakeParam {
  value = 0;
  readonly calls: [string, number, number][] = [];
  setValueAtTime(v: number, t: number) {
    this.calls.push(['set', v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.calls.push(['linear', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.calls.push(['exponential', v, t]);
  }
}

export class FakeOscillator {
  type = 'sine';
  readonly frequency = new FakeParam();
  startAt: number | null = null;
  stopAt: number[] = [];
  connected: unknown[] = [];
  connect(to: unknown) {
    this.connected.push(to);
  }
  disconnect() {}
  start(when = 0) {
    this.startAt = when;
  }
  stop(when = 0) {
    this.stopAt.push(when);
  }
}

export class FakeGain {
  readonly gain = new FakeParam();
  connected: unknown[] = [];
  connect(to: unknown) {
    this.connected.push(to);
  }
  disconnect() {}
}

export class FakeContext {
  /** Seconds; a test moves it by hand or lets `clock` drive it. */
  time = 0;
  clock: (() => number) | null = null;
  sampleRate = 48000;
  state = 'suspended';
  readonly destination = { kind: 'destination' };
  readonly modules: string[] = [];
  readonly sources: { stream: MediaStreamLike; connected: unknown[]; disconnected: boolean }[] = [];
  readonly oscillators: FakeOscillator[] = [];
  readonly gains: FakeGain[] = [];
  closed = false;
  audioWorklet?: { addModule(url: string): Promise<void> } = {
    addModule: async (url: string) => void this.modules.push(url),
  };
  constructor(readonly options: unknown) {}
  get currentTime() {
    return this.clock ? this.clock() : this.time;
  }
  async resume() {
    this.state = 'running';
  }
  async close() {
    this.closed = true;
  }
  createMediaStreamSource(stream: MediaStreamLike) {
    const source = {
      stream,
      connected: [] as unknown[],
      disconnected: false,
      connect(to: unknown) {
        source.connected.push(to);
      },
      disconnect() {
        source.disconnected = true;
      },
    };
    this.sources.push(source);
    return source;
  }
  createOscillator() {
    const o = new FakeOscillator();
    this.oscillators.push(o);
    return o;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
}

/** A worklet node whose port records what the page posts and answers "boot" with `answer`. */
export class FakeNode {
  readonly posted: { message: Record<string, unknown>; transfer?: unknown[] }[] = [];
  readonly port = {
    onmessage: null as ((event: { data: unknown }) => void) | null,
    postMessage: (message: Record<string, unknown>, transfer?: unknown[]) => {
      this.posted.push({ message, transfer });
      const answer = this.answer;
      if (message.type === 'boot' && answer) queueMicrotask(() => this.port.onmessage?.({ data: answer }));
    },
  };
  connected: unknown[] = [];
  disconnected = false;
  constructor(
    readonly context: FakeContext,
    readonly name: string,
    readonly options: unknown,
    private readonly answer: Record<string, unknown> | null,
  ) {}
  connect(to: unknown) {
    this.connected.push(to);
  }
  disconnect() {
    this.disconnected = true;
  }
  types() {
    return this.posted.map((p) => p.message.type);
  }
  messages(type: string) {
    return this.posted.map((p) => p.message).filter((m) => m.type === type);
  }
}

export interface FakeAudioOptions {
  /** What the worklet answers to "boot"; null for no answer. */
  answer?: Record<string, unknown> | null;
  fetchFails?: boolean;
  /** A browser with an audio context but no audio worklet. */
  noWorklet?: boolean;
  /** Called on every new context, e.g. to attach a clock. */
  onContext?(context: FakeContext): void;
}

export function fakeAudio(options: FakeAudioOptions = {}) {
  const contexts: FakeContext[] = [];
  const nodes: FakeNode[] = [];
  const fetched: string[] = [];
  const microphone = vi.fn<(constraints: unknown) => Promise<MediaStreamLike>>();
  const answer = options.answer === undefined ? { type: 'ready', abi: 1, sampleRate: 48000 } : options.answer;
  const env: WebAudioEnvironment = {
    AudioContext: class extends FakeContext {
      constructor(o: unknown) {
        super(o);
        if (options.noWorklet) this.audioWorklet = undefined;
        contexts.push(this);
        options.onContext?.(this);
      }
    } as unknown as WebAudioEnvironment['AudioContext'],
    AudioWorkletNode: options.noWorklet
      ? undefined
      : (class extends FakeNode {
          constructor(c: AudioContextLike, name: string, o: unknown) {
            super(c as unknown as FakeContext, name, o, answer);
            nodes.push(this);
          }
        } as unknown as WebAudioEnvironment['AudioWorkletNode']),
    wasm: true,
    fetchBytes: async (url) => {
      fetched.push(url);
      if (options.fetchFails) throw new Error(`${url}: HTTP 404`);
      return new Uint8Array([0, 97, 115, 109]).buffer;
    },
    getUserMedia: microphone,
  };
  return { env, contexts, nodes, fetched, microphone };
}

export function fakeStream(label = 'USB mic', settings: TrackSettingsLike = {}) {
  const track = { label, stopped: false, stop: () => void (track.stopped = true), getSettings: () => settings };
  const stream: MediaStreamLike = { getTracks: () => [track], getAudioTracks: () => [track] };
  return { track, stream };
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** Lets every pending promise step run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
