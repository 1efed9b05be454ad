// What the bridge asks of a line: the desktop host, or the page's own audio.
// The bridge keeps what every line shares (the listeners, the latest values,
// the capture recorder, the update hold, the failure path of listening, the
// reference pitch); a line only carries the operations out on its side, so a
// new line is a new file.
import type { AudioEventName, AudioEventPayloads, EngineCapabilities, InstrumentProfile, PlaybackNote } from './types.ts';

/** How a start of listening ended: ok (also when a newer call superseded it), no engine here, or an error to word. */
export type ListenOutcome = 'ok' | 'unsupported' | { error: unknown };

/** What the bridge lends a line. */
export interface LineHooks {
  /** Delivers an event to the bridge's own subscribers. */
  emit<E extends AudioEventName>(event: E, payload: AudioEventPayloads[E]): void;
  /** The clamped reference pitch tones are computed with. */
  referencePitch(): number;
}

export interface EngineLine {
  capabilities(): EngineCapabilities;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Passes the line's own deliveries of an event to the callback; returns the undo. */
  follow<E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void): () => void;
  listInputs(): Promise<string[]>;
  startListening(device: string | null): Promise<ListenOutcome>;
  stopListening(): Promise<void>;
  startMetronome(bpm: number, beatsPerBar: number, countInBars: number): Promise<void>;
  stopMetronome(): Promise<void>;
  playTone(qIndex: number, millis: number): Promise<void>;
  playMelody(notes: PlaybackNote[]): Promise<boolean>;
  stopMelody(): Promise<void>;
  /** Takes the already clamped value. */
  setReferencePitch(hz: number): Promise<void>;
  setLatency(millis: number): Promise<void>;
  measureLatency(): Promise<void>;
  setInstrument(profile: InstrumentProfile): Promise<void>;
  ready(): Promise<void>;
}
