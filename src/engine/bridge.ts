// The interface's one door to audio. Screens call the `AudioEngine`
// operations and subscribe to the five audio events; the bridge sends each
// call to the desktop host when the page runs inside the desktop program, and
// otherwise to the browser engine, with timer and oscillator stand-ins where
// a browser cannot run it. It also keeps what several screens want to know:
// the latest frame, status and tick, a capture of a take, and whether an
// update of the cached browser files must wait.
import { clampRefA4, frequencyOfQ } from '../music/index.ts';
import { engineTexts } from '../messages/engine.ts';
import { text } from '../messages/index.ts';
import {
  AUDIO_EVENTS,
  DEFAULT_PROFILE,
  type AudioEngine,
  type AudioEventName,
  type AudioEventPayloads,
  type InstrumentProfile,
  type EngineCapabilities,
  type EngineStatus,
  type PlaybackNote,
  type MetronomeTick,
  type OnsetEvent,
  type PitchFrame,
} from './types.ts';
import {
  WebEngine,
  browserAudioEnvironment,
  supportsWebEngine,
  type AudioContextLike,
  type EngineSink,
  type WebAudioEnvironment,
} from './webEngine.ts';

/**
 * The desktop host's object in the page (`window.ludraHost`): named commands
 * with an argument object, and named events whose callback gets the payload.
 */
export interface LudraHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
}

/** What the bridge uses of the browser engine. */
export type BrowserEngine = Pick<
  WebEngine,
  'setProfile' | 'startListening' | 'stopListening' | 'startMetronome' | 'stopMetronome' | 'playTone' | 'playMelody' | 'stopMelody'
>;

export interface BridgeEnvironment {
  /** The desktop host, when present; read on every call. */
  readonly host?: LudraHost | null;
  /** The browser's audio facilities; null where there are none. */
  readonly audio?: WebAudioEnvironment | null;
  /** Makes the browser engine; a rejection means the line has none. */
  loadEngine?(sink: EngineSink, audio: WebAudioEnvironment): Promise<BrowserEngine>;
  /** The page clock in milliseconds. */
  now?(): number;
}

export type ListenResult = { ok: boolean; messageAr: string | null };

/** One segment of a simulated performance: a note (or a gap, qIndex null) held for some seconds. */
export interface SimulatedSegment {
  qIndex: number | null;
  seconds: number;
  centsOff?: number;
}

/** A note of the note-list form; its length defaults to 0.7 s. */
export interface SimulatedNote {
  qIndex: number;
  seconds?: number;
}

export type SimulationInput =
  | { segments: readonly SimulatedSegment[] }
  | { notes: readonly SimulatedNote[]; centsOff?: readonly (number | undefined)[] };

export interface SimulationRun {
  /** Resolves true when the whole performance has been played, false when cancelled. */
  readonly done: Promise<boolean>;
  cancel(): void;
}

/** Spacing of simulated frames, about one pitch hop at 48 kHz. */
export const SIMULATION_STEP = 0.0107;
const SIMULATION_GAP_STEPS = 6;
const SIMULATION_NOTE_SECONDS = 0.7;
const SIMULATION_PASS_MS = 40;

const OK: ListenResult = { ok: true, messageAr: null };

/** The reference pitch the engines accept: clamped into range, and 440 for anything not a number. */
export const clampReferencePitch = clampRefA4;

/** The learner's message for an error raised while opening the microphone. */
export function listenFailureMessage(error: unknown): string {
  const said = errorText(error);
  const refused = said.includes('NotAllowed') || said.includes('Permission') || said.includes('permission');
  return refused ? engineTexts.engine.micNotAllowed : engineTexts.engine.micFailed;
}

function errorText(error: unknown): string {
  if (error && typeof error === 'object') {
    const { name, message } = error as { name?: unknown; message?: unknown };
    if (typeof name === 'string' || typeof message === 'string') return `${String(name ?? '')}: ${String(message ?? '')}`;
  }
  return String(error);
}

/** The frames (and attacks) a simulated performance releases, in order, from `startTime`. */
export function simulationTimeline(
  segments: readonly SimulatedSegment[],
  startTime: number,
  refA4 = 440,
): { frame: PitchFrame; onset: OnsetEvent | null }[] {
  const out: { frame: PitchFrame; onset: OnsetEvent | null }[] = [];
  for (const segment of segments) {
    const count = Math.max(1, Math.round(segment.seconds / SIMULATION_STEP));
    const f0 =
      segment.qIndex === null ? null : frequencyOfQ(segment.qIndex, refA4) * 2 ** ((segment.centsOff ?? 0) / 1200);
    for (let k = 0; k < count; k++) {
      // Times from the index, not a running sum, so long takes do not drift.
      const t = startTime + out.length * SIMULATION_STEP;
      const frame: PitchFrame = f0 === null ? { t, f0: null, conf: 0, rms: 0.001 } : { t, f0, conf: 0.95, rms: 0.2 };
      out.push({ frame, onset: f0 !== null && k === 0 ? { t, strength: 100 } : null });
    }
  }
  return out;
}

/** The note-list form: each note held for its length less six frame steps, then six steps of gap. */
export function segmentsOfNotes(
  notes: readonly SimulatedNote[],
  centsOff: readonly (number | undefined)[] = [],
): SimulatedSegment[] {
  const gap = SIMULATION_GAP_STEPS * SIMULATION_STEP;
  return notes.flatMap((note, i) => [
    { qIndex: note.qIndex, seconds: (note.seconds ?? SIMULATION_NOTE_SECONDS) - gap, centsOff: centsOff[i] ?? 0 },
    { qIndex: null, seconds: gap, centsOff: 0 },
  ]);
}

/** Collects the frames and attacks of one take, and remembers the latest beat. */
export class CaptureRecorder {
  private frames: PitchFrame[] = [];
  private onsets: OnsetEvent[] = [];
  private collecting = false;
  private tick: MetronomeTick | null = null;

  startCapture(): void {
    this.frames = [];
    this.onsets = [];
    this.collecting = true;
  }

  endCapture(): { frames: PitchFrame[]; onsets: OnsetEvent[] } {
    this.collecting = false;
    return { frames: this.frames.slice(), onsets: this.onsets.slice() };
  }

  clear(): void {
    this.frames = [];
    this.onsets = [];
    this.tick = null;
  }

  latestTick(): MetronomeTick | null {
    return this.tick;
  }

  /** @internal fed by the bridge */
  notePitch(frame: PitchFrame): void {
    if (this.collecting) this.frames.push(frame);
  }

  /** @internal fed by the bridge */
  noteOnset(onset: OnsetEvent): void {
    if (this.collecting) this.onsets.push(onset);
  }

  /** @internal fed by the bridge */
  noteTick(tick: MetronomeTick): void {
    this.tick = tick;
  }
}

type Callback = (payload: never) => void;

const LISTEN_PATH_EVENTS = [AUDIO_EVENTS.pitch, AUDIO_EVENTS.onset, AUDIO_EVENTS.tick, AUDIO_EVENTS.status] as const;

/** Clicks and ticks from page timers, for a browser that cannot run the worklet. */
class TimerMetronome {
  private interval: ReturnType<typeof setInterval> | null = null;
  private pending: { timeout: ReturnType<typeof setTimeout>; oscillator: { stop(when?: number): void } }[] = [];

  constructor(
    private readonly contextOf: () => AudioContextLike | null,
    private readonly emit: <E extends AudioEventName>(event: E, payload: AudioEventPayloads[E]) => void,
  ) {}

  get running(): boolean {
    return this.interval !== null;
  }

  start(bpm: number, beatsPerBar: number, countInBars: number): void {
    this.halt();
    const context = this.contextOf();
    if (!context || !(bpm > 0) || !Number.isFinite(bpm)) return;
    if (context.state === 'suspended') void context.resume().catch(() => undefined);
    const perBar = Math.max(1, Math.floor(beatsPerBar) || 1);
    const countInBeats = Math.max(0, Math.floor(countInBars) || 0) * perBar;
    const period = 60 / bpm;
    const origin = context.currentTime;
    const first = origin + 0.1;
    let next = 0;
    this.interval = setInterval(() => {
      const horizon = context.currentTime + 0.15;
      for (let time = first + next * period; time < horizon; time = first + next * period) {
        const m = next++;
        const index = m < countInBeats ? m : m - countInBeats;
        const beat = (index % perBar) + 1;
        const tick: MetronomeTick = { t: time - origin, beat, bar: Math.floor(index / perBar) + 1, countIn: m < countInBeats };
        const oscillator = this.click(context, time, beat === 1);
        const timeout = setTimeout(
          () => {
            this.pending = this.pending.filter((p) => p.timeout !== timeout);
            this.emit(AUDIO_EVENTS.tick, tick);
          },
          Math.max(0, (time - context.currentTime) * 1000),
        );
        this.pending.push({ timeout, oscillator });
      }
    }, 25);
    this.emit(AUDIO_EVENTS.status, {
      listening: false,
      metronome: true,
      sampleRate: context.sampleRate,
      deviceName: null,
      messageAr: null,
    });
  }

  stop(): void {
    this.halt();
    this.emit(AUDIO_EVENTS.status, { listening: false, metronome: false, sampleRate: 0, deviceName: null, messageAr: null });
  }

  /** Stops the timer and the beats already scheduled, so nothing sounds or ticks after a stop. */
  private halt(): void {
    if (this.interval !== null) clearInterval(this.interval);
    this.interval = null;
    for (const { timeout, oscillator } of this.pending) {
      clearTimeout(timeout);
      try {
        oscillator.stop(0);
      } catch {
        // Already stopped.
      }
    }
    this.pending = [];
  }

  private click(context: AudioContextLike, time: number, accented: boolean): { stop(when?: number): void } {
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.frequency.value = accented ? 1600 : 1100;
    gain.gain.setValueAtTime(accented ? 0.35 : 0.22, time);
    gain.gain.exponentialRampToValueAtTime(0.0001, time + 0.03);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(time);
    oscillator.stop(time + 0.05);
    return oscillator;
  }
}

export class Bridge implements AudioEngine {
  private readonly recorder = new CaptureRecorder();

  private readonly env: BridgeEnvironment;
  private readonly registry = new Map<AudioEventName, Set<{ callback: Callback }>>();
  private readonly timerMetronome: TimerMetronome;
  private tapped = false;
  private pitch: PitchFrame | null = null;
  private status: EngineStatus | null = null;
  private enginePromise: Promise<BrowserEngine | null> | null = null;
  private engineNow: BrowserEngine | null = null;
  private engineFailed = false;
  private sharedContext: AudioContextLike | null = null;
  private generation = 0;
  private metronomeGeneration = 0;
  private profile: InstrumentProfile = { ...DEFAULT_PROFILE };
  private refA4 = 440;
  private hold = false;
  private readonly holdListeners = new Set<(held: boolean) => void>();

  constructor(env: BridgeEnvironment) {
    this.env = env;
    this.timerMetronome = new TimerMetronome(
      () => this.audioContext(),
      (event, payload) => this.emitLocally(event, payload),
    );
  }

  capabilities(): EngineCapabilities {
    if (this.host()) {
      return { engine: 'desktop', listen: true, measureLatency: true, recordUsage: true, chooseInput: true };
    }
    const browser = supportsWebEngine(this.env.audio) && !this.engineFailed;
    return { engine: browser ? 'browser' : 'none', listen: browser, measureLatency: false, recordUsage: false, chooseInput: false };
  }

  /** Calls a command of the desktop host; without one it fails with an Arabic sentence. */
  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const host = this.host();
    if (!host) throw new Error(text('engine.needsDesktop', { command }, engineTexts));
    return host.invoke(command, args);
  }

  // ---- events ----

  subscribe<E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void): () => void {
    this.tap();
    return this.listen(event, callback);
  }

  emitLocally<E extends AudioEventName>(event: E, payload: AudioEventPayloads[E]): void {
    const entries = this.registry.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        (entry.callback as (p: AudioEventPayloads[E]) => void)(payload);
      } catch (error) {
        // One failing screen must not starve the others of the event.
        console.error(error);
      }
    }
  }

  latestPitchFrame(): PitchFrame | null {
    this.tap();
    return this.pitch;
  }

  latestStatus(): EngineStatus | null {
    this.tap();
    return this.status;
  }

  latestTick(): MetronomeTick | null {
    return this.capture.latestTick();
  }

  /** The capture recorder screens use to collect a take. */
  get capture(): CaptureRecorder {
    this.tap();
    return this.recorder;
  }

  // ---- update hold ----

  /** Whether listening currently holds back an update of the cached browser files. */
  updateHoldTaken(): boolean {
    return this.hold;
  }

  onUpdateHoldChange(listener: (held: boolean) => void): () => void {
    this.holdListeners.add(listener);
    return () => this.holdListeners.delete(listener);
  }

  // ---- operations ----

  async listInputs(): Promise<string[]> {
    if (!this.host()) return [];
    const names = await this.invoke('list_input_devices', {});
    return Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : [];
  }

  async startListening(device: string | null): Promise<ListenResult> {
    this.tap();
    this.setHold(true);
    if (this.host()) {
      try {
        await this.invoke('start_listening', { device: device ?? null });
        return OK;
      } catch (error) {
        return this.fail(listenFailureMessage(error));
      }
    }
    const g = ++this.generation;
    const engine = await this.engine();
    if (g !== this.generation) return OK;
    if (!engine) return this.fail(engineTexts.engine.browserUnsupported);
    try {
      engine.setProfile(this.profile);
      await engine.startListening();
      return OK;
    } catch (error) {
      if (g !== this.generation) return OK;
      return this.fail(listenFailureMessage(error));
    }
  }

  async stopListening(): Promise<void> {
    this.setHold(false);
    if (this.host()) {
      await this.invoke('stop_listening', {});
      return;
    }
    this.generation += 1;
    await this.engineNow?.stopListening();
  }

  async startMetronome(bpm: number, beatsPerBar = 4, countInBars = 2): Promise<void> {
    this.tap();
    if (this.host()) {
      await this.invoke('start_metronome', { bpm, beatsPerBar, countInBars });
      return;
    }
    const g = ++this.metronomeGeneration;
    const engine = await this.engine();
    // A stop that came while the engine was loading wins.
    if (g !== this.metronomeGeneration) return;
    if (engine) await engine.startMetronome(bpm, beatsPerBar, countInBars);
    else this.timerMetronome.start(bpm, beatsPerBar, countInBars);
  }

  async stopMetronome(): Promise<void> {
    if (this.host()) {
      await this.invoke('stop_metronome', {});
      return;
    }
    this.metronomeGeneration += 1;
    if (this.timerMetronome.running || !this.engineNow) this.timerMetronome.stop();
    await this.engineNow?.stopMetronome();
  }

  async playTone(qIndex: number, millis = 700): Promise<void> {
    if (this.host()) {
      await this.invoke('play_tone', { qIndex, millis });
      return;
    }
    const freq = frequencyOfQ(qIndex, this.refA4);
    const engine = await this.engine();
    if (engine) await engine.playTone(freq, millis);
    else this.oscillatorTone(freq, millis);
  }

  async playMelody(notes: PlaybackNote[]): Promise<boolean> {
    if (this.host()) {
      await this.invoke('play_melody', { notes });
      return true;
    }
    const engine = await this.engine();
    if (!engine) return false;
    await engine.playMelody(
      notes.map((n) => ({ freq: frequencyOfQ(n.qIndex, this.refA4), atMillis: n.atMillis, millis: n.millis })),
    );
    return true;
  }

  async stopMelody(): Promise<void> {
    if (this.host()) {
      await this.invoke('stop_melody', {});
      return;
    }
    await this.engineNow?.stopMelody();
  }

  async setReferencePitch(hz: number): Promise<void> {
    this.refA4 = clampReferencePitch(hz);
    if (this.host()) await this.invoke('set_reference_pitch', { hz: this.refA4 });
  }

  /** The reference pitch tones and simulated frames are computed with. */
  referencePitch(): number {
    return this.refA4;
  }

  async setLatency(millis: number): Promise<void> {
    if (this.host()) await this.invoke('set_latency', { millis });
  }

  async measureLatency(): Promise<void> {
    if (this.host()) {
      await this.invoke('measure_latency', {});
      return;
    }
    // No round trip can be measured in a browser: answer at once, without a sound.
    this.emitLocally(AUDIO_EVENTS.latency, { millis: 0, ok: false });
  }

  async setInstrument(audio: { minF0Hz: number; maxF0Hz: number; onsetFloor: number; onsetSensitivity: number }): Promise<void> {
    const profile: InstrumentProfile = {
      minHz: audio.minF0Hz,
      maxHz: audio.maxF0Hz,
      onsetFloor: audio.onsetFloor,
      onsetSensitivity: audio.onsetSensitivity,
    };
    this.profile = profile;
    if (this.host()) {
      await this.invoke('set_instrument', { ...profile });
      return;
    }
    this.engineNow?.setProfile(profile);
  }

  async ready(): Promise<void> {
    if (!this.host()) return;
    try {
      await this.invoke('ready', {});
    } catch {
      // The host's splash has its own fallback.
    }
  }

  /**
   * Plays a performance back as if heard, from `startTime` on the engine
   * clock, releasing frames in real time.
   */
  simulatePerformance(input: SimulationInput, startTime = 0): SimulationRun {
    this.tap();
    const segments = 'segments' in input ? input.segments : segmentsOfNotes(input.notes, input.centsOff);
    const timeline = simulationTimeline(segments, startTime, this.refA4);
    const now = this.env.now ?? (() => Date.now());
    const began = now();
    let next = 0;
    let over = false;
    let finish: (played: boolean) => void = () => undefined;
    const done = new Promise<boolean>((resolve) => (finish = resolve));
    const timer = setInterval(() => {
      const elapsed = (now() - began) / 1000;
      while (next < timeline.length && timeline[next].frame.t - startTime <= elapsed) {
        const { frame, onset } = timeline[next++];
        this.emitLocally(AUDIO_EVENTS.pitch, frame);
        if (onset) this.emitLocally(AUDIO_EVENTS.onset, onset);
      }
      if (next >= timeline.length) end(true);
    }, SIMULATION_PASS_MS);
    function end(played: boolean) {
      if (over) return;
      over = true;
      clearInterval(timer);
      finish(played);
    }
    return { done, cancel: () => end(false) };
  }

  // ---- inside ----

  private host(): LudraHost | null {
    return this.env.host ?? null;
  }

  private listen<E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void): () => void {
    let entries = this.registry.get(event);
    if (!entries) this.registry.set(event, (entries = new Set()));
    const entry = { callback: callback as Callback };
    entries.add(entry);
    let gone = false;
    let unlisten: (() => void) | null = null;
    const host = this.host();
    if (host) {
      try {
        host
          .listen(event, (payload) => {
            if (!gone) callback(payload as AudioEventPayloads[E]);
          })
          .then(
            (off) => {
              if (gone) off();
              else unlisten = off;
            },
            () => undefined,
          );
      } catch {
        // The host's own subscription failures change nothing for local events.
      }
    }
    return () => {
      if (gone) return;
      gone = true;
      entries.delete(entry);
      try {
        unlisten?.();
      } catch {
        // Nothing to undo.
      }
    };
  }

  /** Watches the listening events once, for the latest values and the capture recorder. */
  private tap(): void {
    if (this.tapped) return;
    this.tapped = true;
    for (const event of LISTEN_PATH_EVENTS) {
      this.listen(event, (payload: AudioEventPayloads[typeof event]) => this.observe(event, payload));
    }
  }

  private observe(event: (typeof LISTEN_PATH_EVENTS)[number], payload: unknown): void {
    switch (event) {
      case AUDIO_EVENTS.pitch:
        this.pitch = payload as PitchFrame;
        this.recorder.notePitch(payload as PitchFrame);
        break;
      case AUDIO_EVENTS.onset:
        this.recorder.noteOnset(payload as OnsetEvent);
        break;
      case AUDIO_EVENTS.tick:
        this.recorder.noteTick(payload as MetronomeTick);
        break;
      case AUDIO_EVENTS.status:
        this.status = payload as EngineStatus;
        break;
    }
  }

  private fail(message: string): ListenResult {
    // Nothing listens, so nothing holds an update back.
    this.setHold(false);
    this.emitLocally(AUDIO_EVENTS.status, {
      listening: false,
      metronome: false,
      sampleRate: 0,
      deviceName: null,
      messageAr: message,
    });
    return { ok: false, messageAr: message };
  }

  private setHold(held: boolean): void {
    if (this.hold === held) return;
    this.hold = held;
    for (const listener of [...this.holdListeners]) listener(held);
  }

  /** The browser engine, made once on first need; null where it cannot exist. */
  private engine(): Promise<BrowserEngine | null> {
    const audio = this.env.audio;
    if (!audio || !supportsWebEngine(audio)) return Promise.resolve(null);
    if (!this.enginePromise) {
      const sink: EngineSink = {
        pitch: (frame) => this.emitLocally(AUDIO_EVENTS.pitch, frame),
        onset: (onset) => this.emitLocally(AUDIO_EVENTS.onset, onset),
        tick: (tick) => this.emitLocally(AUDIO_EVENTS.tick, tick),
        status: (status) => this.emitLocally(AUDIO_EVENTS.status, status),
      };
      const load = this.env.loadEngine ?? ((s: EngineSink, a: WebAudioEnvironment) => Promise.resolve(new WebEngine(s, a)));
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
    const Context = this.env.audio?.AudioContext;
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

export function createBridge(environment: BridgeEnvironment): Bridge {
  return new Bridge(environment);
}

/** The page's own environment: the host object is looked up on every call, so a late injection still counts. */
export function pageEnvironment(scope: Record<string, unknown> = globalThis as never): BridgeEnvironment {
  const audio = browserAudioEnvironment(scope);
  const performance = scope.performance as { now(): number } | undefined;
  return {
    get host() {
      return (scope.ludraHost as LudraHost | undefined) ?? null;
    },
    audio,
    now: () => (performance ? performance.now() : Date.now()),
  };
}

/** The page's one bridge. */
export const bridge: Bridge = createBridge(pageEnvironment());
