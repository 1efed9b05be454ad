// The browser line's audio engine: an audio context, the "ludra-processor"
// worklet running the analysis module, and the microphone. The worklet does
// the work on the audio thread; this side boots it, feeds it commands and
// turns its messages into the same events the desktop host sends.
//
// Every browser facility is reached through a small structural environment,
// so the engine runs against fakes in tests.
import { engineTexts } from '../messages/engine.ts';
import { decodeEvents } from './analysisModule.ts';
import { DEFAULT_PROFILE, type EngineStatus, type InstrumentProfile, type MetronomeTick, type OnsetEvent, type PitchFrame } from './types.ts';
import { readMessage, type FromWorklet, type ToWorklet } from './worklet/protocol.ts';

export const PROCESSING_ON_AR = engineTexts.engine.processingOn;

/** Where the page finds the analysis module and the worklet file. */
export const ANALYSIS_MODULE_URL = '/ludra-dsp.wasm';
export const WORKLET_URL = '/ludra-processor.js';
export const PROCESSOR_NAME = 'ludra-processor';

/** Where the engine delivers what it hears and its state. */
export interface EngineSink {
  pitch(frame: PitchFrame): void;
  onset(event: OnsetEvent): void;
  tick(tick: MetronomeTick): void;
  status(status: EngineStatus): void;
}

export interface AudioParamLike {
  setValueAtTime(value: number, time: number): unknown;
  linearRampToValueAtTime(value: number, time: number): unknown;
  exponentialRampToValueAtTime(value: number, time: number): unknown;
}

export interface AudioNodeLike {
  connect(destination: unknown): unknown;
  disconnect(): void;
}

export interface OscillatorLike extends AudioNodeLike {
  type: string;
  readonly frequency: AudioParamLike & { value: number };
  start(when?: number): void;
  stop(when?: number): void;
}

export interface GainLike extends AudioNodeLike {
  readonly gain: AudioParamLike & { value: number };
}

export interface AudioContextLike {
  readonly currentTime: number;
  readonly sampleRate: number;
  readonly state: string;
  readonly destination: unknown;
  readonly audioWorklet?: { addModule(url: string): Promise<void> };
  resume(): Promise<void>;
  close(): Promise<void>;
  createMediaStreamSource(stream: MediaStreamLike): AudioNodeLike;
  createOscillator(): OscillatorLike;
  createGain(): GainLike;
}

export interface MessagePortLike {
  postMessage(message: ToWorklet, transfer?: Transferable[]): void;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export interface WorkletNodeLike extends AudioNodeLike {
  readonly port: MessagePortLike;
}

export interface TrackSettingsLike {
  echoCancellation?: boolean;
  noiseSuppression?: boolean;
  autoGainControl?: boolean;
}

export interface MediaTrackLike {
  readonly label: string;
  stop(): void;
  getSettings?(): TrackSettingsLike;
}

export interface MediaStreamLike {
  getTracks(): MediaTrackLike[];
  getAudioTracks(): MediaTrackLike[];
}

export interface WorkletNodeOptionsLike {
  numberOfInputs: number;
  numberOfOutputs: number;
  outputChannelCount: number[];
}

/** The browser facilities the audio line uses; each may be missing. */
export interface WebAudioEnvironment {
  AudioContext?: new (options: { latencyHint: 'interactive' }) => AudioContextLike;
  AudioWorkletNode?: new (context: AudioContextLike, name: string, options: WorkletNodeOptionsLike) => WorkletNodeLike;
  /** Whether the page can instantiate WebAssembly. */
  wasm: boolean;
  fetchBytes(url: string): Promise<ArrayBuffer>;
  getUserMedia?(constraints: { audio: MicrophoneConstraints }): Promise<MediaStreamLike>;
}

export interface MicrophoneConstraints {
  echoCancellation: boolean;
  noiseSuppression: boolean;
  autoGainControl: boolean;
  channelCount: number;
}

/** The raw microphone: the browser's own processing would change what the detector hears. */
export const RAW_MICROPHONE: Readonly<MicrophoneConstraints> = {
  echoCancellation: false,
  noiseSuppression: false,
  autoGainControl: false,
  channelCount: 1,
};

/** The page's own facilities, read from the global scope (none of them in Node). */
export function browserAudioEnvironment(scope: Record<string, unknown> = globalThis as never): WebAudioEnvironment {
  const AudioContext = (scope.AudioContext ?? scope.webkitAudioContext) as WebAudioEnvironment['AudioContext'];
  const AudioWorkletNode = scope.AudioWorkletNode as WebAudioEnvironment['AudioWorkletNode'];
  const navigator = scope.navigator as { mediaDevices?: { getUserMedia?: unknown } } | undefined;
  const devices = navigator?.mediaDevices;
  const fetchFn = scope.fetch as ((url: string) => Promise<{ ok: boolean; status: number; arrayBuffer(): Promise<ArrayBuffer> }>) | undefined;
  return {
    AudioContext,
    AudioWorkletNode,
    wasm: typeof scope.WebAssembly === 'object' && scope.WebAssembly !== null,
    async fetchBytes(url) {
      if (!fetchFn) throw new Error('fetch is not available');
      const response = await fetchFn(url);
      if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
      return response.arrayBuffer();
    },
    getUserMedia:
      devices && typeof devices.getUserMedia === 'function'
        ? (constraints) => (devices.getUserMedia as (c: unknown) => Promise<MediaStreamLike>).call(devices, constraints)
        : undefined,
  };
}

/** Whether this environment can run the browser engine at all. */
export function supportsWebEngine(env: WebAudioEnvironment | null | undefined): boolean {
  return !!env && !!env.AudioContext && !!env.AudioWorkletNode && env.wasm;
}

interface Booted {
  context: AudioContextLike;
  node: WorkletNodeLike;
}

export class WebEngine {
  private readonly sink: EngineSink;
  private readonly env: WebAudioEnvironment;
  private context: AudioContextLike | null = null;
  private node: WorkletNodeLike | null = null;
  private source: AudioNodeLike | null = null;
  private stream: MediaStreamLike | null = null;
  private booted: Promise<Booted> | null = null;
  private profile: InstrumentProfile = { ...DEFAULT_PROFILE };
  private generation = 0;
  private processed = false;
  private deviceName: string | null = null;
  private ready: { resolve(): void; reject(error: Error): void } | null = null;

  constructor(sink: EngineSink, env: WebAudioEnvironment = browserAudioEnvironment()) {
    this.sink = sink;
    this.env = env;
  }

  /** The audio clock in seconds; 0 before boot. */
  now(): number {
    return this.context?.currentTime ?? 0;
  }

  get sampleRate(): number {
    return this.context?.sampleRate ?? 0;
  }

  /** Boots once; a failed boot is kept, so every later call fails the same way until close(). */
  boot(): Promise<void> {
    this.booted ??= this.bootOnce();
    return this.booted.then(() => undefined);
  }

  setProfile(profile: InstrumentProfile): void {
    this.profile = { ...profile };
    this.node?.port.postMessage({ type: 'profile', profile: this.profile });
  }

  async startListening(): Promise<void> {
    const g = ++this.generation;
    const { context, node } = await this.bootedParts();
    if (g !== this.generation) return;
    if (context.state === 'suspended') {
      await context.resume();
      if (g !== this.generation) return;
    }
    if (!this.stream) {
      if (!this.env.getUserMedia) throw new Error('NotSupportedError: this page cannot open a microphone');
      const stream = await this.env.getUserMedia({ audio: { ...RAW_MICROPHONE } });
      if (g !== this.generation) {
        // A stop or a newer start came while the browser was asking: this stream is nobody's.
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      this.stream = stream;
      const track = stream.getAudioTracks()[0];
      this.deviceName = track?.label ? track.label : null;
      const settings = track?.getSettings?.() ?? {};
      this.processed =
        settings.echoCancellation === true || settings.noiseSuppression === true || settings.autoGainControl === true;
      const source = context.createMediaStreamSource(stream);
      source.connect(node);
      this.source = source;
    }
    if (g !== this.generation) return;
    node.port.postMessage({ type: 'listen', on: true });
    this.emitStatus(true);
  }

  async stopListening(): Promise<void> {
    this.generation += 1;
    this.node?.port.postMessage({ type: 'listen', on: false });
    if (this.source) {
      this.source.disconnect();
      this.source = null;
    }
    if (this.stream) {
      for (const track of this.stream.getTracks()) track.stop();
      this.stream = null;
    }
    this.emitStatus(false);
  }

  async startMetronome(bpm: number, beatsPerBar: number, countInBars: number): Promise<void> {
    const node = await this.awake();
    node.port.postMessage({ type: 'metronome', on: true, bpm, beatsPerBar, countInBars });
  }

  async stopMetronome(): Promise<void> {
    this.node?.port.postMessage({ type: 'metronome', on: false });
  }

  async playTone(freq: number, millis: number): Promise<void> {
    const node = await this.awake();
    node.port.postMessage({ type: 'tone', freq, millis, atMillis: 0 });
  }

  async playMelody(tones: readonly { freq: number; atMillis: number; millis: number }[]): Promise<void> {
    const node = await this.awake();
    for (const { freq, atMillis, millis } of tones) node.port.postMessage({ type: 'tone', freq, atMillis, millis });
  }

  async stopMelody(): Promise<void> {
    this.node?.port.postMessage({ type: 'silence' });
  }

  async close(): Promise<void> {
    await this.stopListening();
    const context = this.context;
    if (this.node) {
      this.node.port.onmessage = null;
      this.node.disconnect();
    }
    this.node = null;
    this.context = null;
    this.booted = null;
    this.ready = null;
    if (context) await context.close();
  }

  /** Turns one message of the worklet into events. */
  receive(message: unknown): void {
    const msg = readMessage<FromWorklet>(message);
    if (!msg) return;
    switch (msg.type) {
      case 'events': {
        const numbers = msg.events as ArrayLike<number> | undefined;
        if (!numbers) return;
        // A kind the page does not know is still heard as an attack: a throw here would stop hearing altogether.
        for (const e of decodeEvents(numbers, 'onset')) {
          if (e.kind === 'pitch') this.sink.pitch({ t: e.t, f0: e.f0, conf: e.conf, rms: e.rms });
          else this.sink.onset({ t: e.t, strength: e.strength });
        }
        return;
      }
      case 'tick':
        this.sink.tick({
          t: (msg.t as number) || 0,
          beat: (msg.beat as number) || 1,
          bar: (msg.bar as number) || 1,
          countIn: msg.countIn === true,
        });
        return;
      case 'ready':
        this.ready?.resolve();
        return;
      case 'bootFailed':
        this.ready?.reject(new Error(`the audio worklet could not start the analysis: ${String(msg.message)}`));
        return;
      default:
        return;
    }
  }

  private async bootOnce(): Promise<Booted> {
    const Context = this.env.AudioContext;
    const Node = this.env.AudioWorkletNode;
    if (!Context || !Node || !this.env.wasm) throw new Error('NotSupportedError: no audio worklet in this browser');
    const context = new Context({ latencyHint: 'interactive' });
    this.context = context;
    if (!context.audioWorklet) throw new Error('NotSupportedError: no audio worklet in this browser');
    await context.audioWorklet.addModule(WORKLET_URL);
    const node = new Node(context, PROCESSOR_NAME, { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    node.connect(context.destination);
    node.port.onmessage = (event) => this.receive(event.data);
    this.node = node;
    const bytes = await this.env.fetchBytes(ANALYSIS_MODULE_URL);
    await new Promise<void>((resolve, reject) => {
      this.ready = { resolve, reject };
      node.port.postMessage({ type: 'boot', bytes }, [bytes]);
    });
    this.ready = null;
    node.port.postMessage({ type: 'profile', profile: this.profile });
    return { context, node };
  }

  private bootedParts(): Promise<Booted> {
    this.booted ??= this.bootOnce();
    return this.booted;
  }

  /** Boots and wakes a suspended context before something is to be heard. */
  private async awake(): Promise<WorkletNodeLike> {
    const { context, node } = await this.bootedParts();
    if (context.state === 'suspended') await context.resume();
    return node;
  }

  private emitStatus(listening: boolean): void {
    this.sink.status({
      listening,
      metronome: false,
      sampleRate: this.sampleRate,
      deviceName: this.deviceName,
      messageAr: listening && this.processed ? PROCESSING_ON_AR : null,
    });
  }
}
