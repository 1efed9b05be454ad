// The audio events every screen and the assessment consume, as the engine
// bridge delivers them (times in seconds on the engine's clock).

export interface PitchFrame {
  t: number;
  /** Hz, or null when the frame is unvoiced. */
  f0: number | null;
  conf: number;
  rms: number;
}

export interface OnsetEvent {
  t: number;
  strength: number;
}

export interface MetronomeTick {
  t: number;
  beat: number;
  bar: number;
  countIn: boolean;
}

export interface EngineStatus {
  listening: boolean;
  metronome: boolean;
  sampleRate: number;
  deviceName: string | null;
  messageAr: string | null;
}

export interface LatencyResult {
  millis: number;
  ok: boolean;
}

/** The host's event names, the same strings on both lines. */
export const AUDIO_EVENTS = {
  pitch: 'audio://pitch-frame',
  onset: 'audio://onset',
  tick: 'audio://metronome-tick',
  status: 'audio://status',
  latency: 'audio://latency',
} as const;

export type AudioEventName = (typeof AUDIO_EVENTS)[keyof typeof AUDIO_EVENTS];

export interface AudioEventPayloads {
  'audio://pitch-frame': PitchFrame;
  'audio://onset': OnsetEvent;
  'audio://metronome-tick': MetronomeTick;
  'audio://status': EngineStatus;
  'audio://latency': LatencyResult;
}

/** A note of a melody sent to the engine in one go: start relative to the call, and length. */
export interface PlaybackNote {
  qIndex: number;
  atMillis: number;
  millis: number;
}

/** The detector settings the engine is told to listen with. */
export interface InstrumentProfile {
  minHz: number;
  maxHz: number;
  onsetFloor: number;
  onsetSensitivity: number;
}

/**
 * The engine's profile until an instrument is set, and the compose screen's
 * for the voice and song sources. The analysis core starts with the same
 * numbers (ludra-dsp/src/constants.h); a test holds the two together.
 */
export const DEFAULT_PROFILE: Readonly<InstrumentProfile> = Object.freeze({
  minHz: 55,
  maxHz: 1200,
  onsetFloor: 40,
  onsetSensitivity: 1.6,
});

export interface EngineCapabilities {
  engine: 'desktop' | 'browser' | 'none';
  listen: boolean;
  measureLatency: boolean;
  recordUsage: boolean;
  chooseInput: boolean;
}

/** The interface's one door to audio, on either line. */
export interface AudioEngine {
  capabilities(): EngineCapabilities;
  listInputs(): Promise<string[]>;
  startListening(device: string | null): Promise<{ ok: boolean; messageAr: string | null }>;
  stopListening(): Promise<void>;
  startMetronome(bpm: number, beatsPerBar?: number, countInBars?: number): Promise<void>;
  stopMetronome(): Promise<void>;
  playTone(qIndex: number, millis?: number): Promise<void>;
  /** False when this line cannot play a melody in one go. */
  playMelody(notes: PlaybackNote[]): Promise<boolean>;
  stopMelody(): Promise<void>;
  setReferencePitch(hz: number): Promise<void>;
  setLatency(millis: number): Promise<void>;
  measureLatency(): Promise<void>;
  /** Takes the instrument's audio block (minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity). */
  setInstrument(audio: { minF0Hz: number; maxF0Hz: number; onsetFloor: number; onsetSensitivity: number }): Promise<void>;
  ready(): Promise<void>;
  subscribe<E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void): () => void;
}
