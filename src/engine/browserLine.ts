// The browser line: the page's own engine (`WebEngine`), made once on first
// need, with a timer metronome and an oscillator tone standing in where it
// cannot exist. Without an engine loader this is the line of a page that can
// run no engine at all: the stand-ins still sound, and listening says why not.
import { frequencyOfQ } from '../music/index.ts';
import { engineTexts } from '../messages/engine.ts';
import { text } from '../messages/index.ts';
import type { EngineLine, LineHooks, ListenOutcome } from './line.ts';
import { TimerMetronome } from './timerMetronome.ts';
import {
  AUDIO_EVENTS,
  DEFAULT_PROFILE,
  type EngineCapabilities,
  type InstrumentProfile,
  type PlaybackNote,
} from './types.ts';
import { WebEngine, type AudioContextLike, type EngineSink, type WebAudioEnvironment } from './webEngine.ts';

/** What the line uses of the browser engine. */
export type BrowserEngine = Pick<
  WebEngine,
  'setProfile' | 'startListening' | 'stopListening' | 'startMetronome' | 'stopMetronome' | 'playTone' | 'playMelody' | 'stopMelody'
>;

/** Makes the browser engine; a rejection means the line has none. */
export type EngineLoader = (sink: EngineSink, audio: WebAudioEnvironment) => Promise<BrowserEngine>;

export const loadWebEngine: EngineLoader = (sink, audio) => Promise.resolve(new WebEngine(sink, audio));

export class BrowserLine implements EngineLine {
  private readonly timerMetronome: TimerMetronome;
  private enginePromise: Promise<BrowserEngine | null> | null = null;
  private engineNow: BrowserEngine | null = null;
  private engineFailed = false;
  private sharedContext: AudioContextLike | null = null;
  private generation = 0;
  private metronomeGeneration = 0;
  private profile: InstrumentProfile = { ...DEFAULT_PROFILE };

  /** `load` is null where no engine can exist on this page. */
  constructor(
    private readonly hooks: LineHooks,
    private readonly audio: WebAudioEnvironment | null,
    private readonly load: EngineLoader | null,
  ) {
    this.timerMetronome = new TimerMetronome(
      () => this.audioContext(),
      (event, payload) => this.hooks.emit(event, payload),
    );
  }

  capabilities(): EngineCapabilities {
    const browser = this.load !== null && !this.engineFailed;
    return { engine: browser ? 'browser' : 'none', listen: browser, measureLatency: false, recordUsage: false, chooseInput: false };
  }

  async invoke(command: string): Promise<unknown> {
    throw new Error(text('engine.needsDesktop', { command }, engineTexts));
  }

  follow(): () => void {
    // Everything on this line is emitted in the page, which the bridge already delivers.
    return () => undefined;
  }

  async listInputs(): Promise<string[]> {
    return [];
  }

  async startListening(): Promise<ListenOutcome> {
    const g = ++this.generation;
    const engine = await this.engine();
    if (g !== this.generation) return 'ok';
    if (!engine) return 'unsupported';
    try {
      engine.setProfile(this.profile);
      await engine.startListening();
      return 'ok';
    } catch (error) {
      return g !== this.generation ? 'ok' : { error };
    }
  }

  async stopListening(): Promise<void> {
    this.generation += 1;
    await this.engineNow?.stopListening();
  }

  async startMetronome(bpm: number, beatsPerBar: number, countInBars: number): Promise<void> {
    const g = ++this.metronomeGeneration;
    const engine = await this.engine();
    // A stop that came while the engine was loading wins.
    if (g !== this.metronomeGeneration) return;
    if (engine) await engine.startMetronome(bpm, beatsPerBar, countInBars);
    else this.timerMetronome.start(bpm, beatsPerBar, countInBars);
  }

  async stopMetronome(): Promise<void> {
    this.metronomeGeneration += 1;
    if (this.timerMetronome.running || !this.engineNow) this.timerMetronome.stop();
    await this.engineNow?.stopMetronome();
  }

  async playTone(qIndex: number, millis: number): Promise<void> {
    const freq = frequencyOfQ(qIndex, this.hooks.referencePitch());
    const engine = await this.engine();
    if (engine) await engine.playTone(freq, millis);
    else this.oscillatorTone(freq, millis);
  }

  async playMelody(notes: PlaybackNote[]): Promise<boolean> {
    const engine = await this.engine();
    if (!engine) return false;
    const refA4 = this.hooks.referencePitch();
    await engine.playMelody(notes.map((n) => ({ freq: frequencyOfQ(n.qIndex, refA4), atMillis: n.atMillis, millis: n.millis })));
    return true;
  }

  async stopMelody(): Promise<void> {
    await this.engineNow?.stopMelody();
  }

  async setReferencePitch(): Promise<void> {
    // Kept by the bridge and read when a tone is made.
  }

  async setLatency(): Promise<void> {
    // Only the desktop engine corrects its times by a measured latency.
  }

  async measureLatency(): Promise<void> {
    // No round trip can be measured in a browser: answer at once, without a sound.
    this.hooks.emit(AUDIO_EVENTS.latency, { millis: 0, ok: false });
  }

  async setInstrument(profile: InstrumentProfile): Promise<void> {
    this.profile = profile;
    this.engineNow?.setProfile(profile);
  }

  async ready(): Promise<void> {}

  /** The browser engine, made once on first need; null where it cannot exist. */
  private engine(): Promise<BrowserEngine | null> {
    const { audio, load } = this;
    if (!audio || !load) return Promise.resolve(null);
    if (!this.enginePromise) {
      const emit = this.hooks.emit;
      const sink: EngineSink = {
        pitch: (frame) => emit(AUDIO_EVENTS.pitch, frame),
        onset: (onset) => emit(AUDIO_EVENTS.onset, onset),
        tick: (tick) => emit(AUDIO_EVENTS.tick, tick),
        status: (status) => emit(AUDIO_EVENTS.status, status),
      };
      this.enginePromise = load(sink, audio).then(
        (engine) => {
          engine.setProfile(this.profile);
          this.engineNow = engine;
          return engine;
        },
        () => {
          this.engineFailed = true;
          return null;
        },
      );
    }
    return this.enginePromise;
  }

  /** The page's shared audio context for the stand-ins, made on first need. */
  private audioContext(): AudioContextLike | null {
    if (this.sharedContext) return this.sharedContext;
    const Context = this.audio?.AudioContext;
    if (!Context) return null;
    try {
      this.sharedContext = new Context({ latencyHint: 'interactive' });
    } catch {
      return null;
    }
    return this.sharedContext;
  }

  private oscillatorTone(freq: number, millis: number): void {
    const context = this.audioContext();
    if (!context) return;
    if (context.state === 'suspended') void context.resume().catch(() => undefined);
    const t0 = context.currentTime;
    const end = t0 + millis / 1000;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'triangle';
    oscillator.frequency.value = freq;
    gain.gain.setValueAtTime(0, t0);
    gain.gain.linearRampToValueAtTime(0.22, t0 + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, end);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(t0);
    oscillator.stop(end + 0.05);
  }
}
