// The parts of the bridge every line shares: the listener registry and local
// emission, the latest frame, status and tick, the capture recorder, the hold
// on updates while listening, the failure path of listening and the reference
// pitch. Each operation is then carried out by the one line chosen at start.
import { clampRefA4 } from '../music/index.ts';
import { engineTexts } from '../messages/engine.ts';
import { CaptureRecorder } from './captureRecorder.ts';
import type { EngineLine, LineHooks } from './line.ts';
import { playSimulation, type SimulationInput, type SimulationRun } from './simulatedPerformance.ts';
import {
  AUDIO_EVENTS,
  type AudioEngine,
  type AudioEventName,
  type AudioEventPayloads,
  type EngineCapabilities,
  type EngineStatus,
  type InstrumentProfile,
  type MetronomeTick,
  type OnsetEvent,
  type PitchFrame,
  type PlaybackNote,
} from './types.ts';

export type ListenResult = { ok: boolean; messageAr: string | null };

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

type Callback = (payload: never) => void;

const LISTEN_PATH_EVENTS = [AUDIO_EVENTS.pitch, AUDIO_EVENTS.onset, AUDIO_EVENTS.tick, AUDIO_EVENTS.status] as const;

export class Bridge implements AudioEngine {
  private readonly recorder = new CaptureRecorder();
  private readonly line: EngineLine;
  private readonly registry = new Map<AudioEventName, Set<{ callback: Callback }>>();
  private tapped = false;
  private pitch: PitchFrame | null = null;
  private status: EngineStatus | null = null;
  private refA4 = 440;
  private hold = false;
  private readonly holdListeners = new Set<(held: boolean) => void>();

  /** `makeLine` is called once, here; the bridge keeps that line for its life. */
  constructor(
    makeLine: (hooks: LineHooks) => EngineLine,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.line = makeLine({
      emit: (event, payload) => this.emitLocally(event, payload),
      referencePitch: () => this.refA4,
    });
  }

  capabilities(): EngineCapabilities {
    return this.line.capabilities();
  }

  /** Calls a command of the desktop host; without one it fails with an Arabic sentence. */
  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.line.invoke(command, args);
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

  listInputs(): Promise<string[]> {
    return this.line.listInputs();
  }

  async startListening(device: string | null): Promise<ListenResult> {
    this.tap();
    this.setHold(true);
    const outcome = await this.line.startListening(device);
    if (outcome === 'ok') return OK;
    return this.fail(outcome === 'unsupported' ? engineTexts.engine.browserUnsupported : listenFailureMessage(outcome.error));
  }

  async stopListening(): Promise<void> {
    this.setHold(false);
    await this.line.stopListening();
  }

  async startMetronome(bpm: number, beatsPerBar = 4, countInBars = 2): Promise<void> {
    this.tap();
    await this.line.startMetronome(bpm, beatsPerBar, countInBars);
  }

  stopMetronome(): Promise<void> {
    return this.line.stopMetronome();
  }

  playTone(qIndex: number, millis = 700): Promise<void> {
    return this.line.playTone(qIndex, millis);
  }

  playMelody(notes: PlaybackNote[]): Promise<boolean> {
    return this.line.playMelody(notes);
  }

  stopMelody(): Promise<void> {
    return this.line.stopMelody();
  }

  async setReferencePitch(hz: number): Promise<void> {
    this.refA4 = clampReferencePitch(hz);
    await this.line.setReferencePitch(this.refA4);
  }

  /** The reference pitch tones and simulated frames are computed with. */
  referencePitch(): number {
    return this.refA4;
  }

  setLatency(millis: number): Promise<void> {
    return this.line.setLatency(millis);
  }

  measureLatency(): Promise<void> {
    return this.line.measureLatency();
  }

  async setInstrument(audio: { minF0Hz: number; maxF0Hz: number; onsetFloor: number; onsetSensitivity: number }): Promise<void> {
    const profile: InstrumentProfile = {
      minHz: audio.minF0Hz,
      maxHz: audio.maxF0Hz,
      onsetFloor: audio.onsetFloor,
      onsetSensitivity: audio.onsetSensitivity,
    };
    await this.line.setInstrument(profile);
  }

  ready(): Promise<void> {
    return this.line.ready();
  }

  /**
   * Plays a performance back as if heard, from `startTime` on the engine
   * clock, releasing frames in real time.
   */
  simulatePerformance(input: SimulationInput, startTime = 0): SimulationRun {
    this.tap();
    return playSimulation(input, startTime, this.refA4, this.now, {
      pitch: (frame) => this.emitLocally(AUDIO_EVENTS.pitch, frame),
      onset: (onset) => this.emitLocally(AUDIO_EVENTS.onset, onset),
    });
  }

  // ---- inside ----

  private listen<E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void): () => void {
    let entries = this.registry.get(event);
    if (!entries) this.registry.set(event, (entries = new Set()));
    const entry = { callback: callback as Callback };
    entries.add(entry);
    const unfollow = this.line.follow(event, callback);
    return () => {
      entries.delete(entry);
      unfollow();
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
}
