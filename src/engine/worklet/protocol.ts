// The messages between the page and the audio worklet, declared once so that
// both sides type-check against the same names and fields. Types only, bar one
// small reader: the worklet bundle imports this file and its scope has neither
// DOM nor Node.
//
// Object types rather than interfaces, so that a message also passes as a
// plain record of fields.
import type { InstrumentProfile } from '../types.ts';

export type BootMessage = {
  type: 'boot';
  /** The analysis module's bytes, transferred. */
  bytes: ArrayBuffer;
};
export type ProfileMessage = { type: 'profile'; profile: InstrumentProfile };
export type ListenMessage = { type: 'listen'; on: boolean };
export type MetronomeStartMessage = { type: 'metronome'; on: true; bpm: number; beatsPerBar: number; countInBars: number };
export type MetronomeStopMessage = { type: 'metronome'; on: false };
/** A tone `atMillis` after the worklet's current frame. */
export type ToneMessage = { type: 'tone'; freq: number; millis: number; atMillis: number };
/** Drops every scheduled tone and sounding click; the metronome keeps going. */
export type SilenceMessage = { type: 'silence' };

/** What the page posts to the worklet. */
export type ToWorklet =
  | BootMessage
  | ProfileMessage
  | ListenMessage
  | MetronomeStartMessage
  | MetronomeStopMessage
  | ToneMessage
  | SilenceMessage;

export type ReadyMessage = { type: 'ready'; abi: number; sampleRate: number };
/** The module could not be instantiated; without it the page would wait for "ready" forever. */
export type BootFailedMessage = { type: 'bootFailed'; message: string };
/** Event-buffer numbers as the module wrote them, EVENT_STRIDE per event, copied and transferred. */
export type EventsMessage = { type: 'events'; events: Float64Array };
/** A metronome beat: `t` in seconds on the frame clock; count-in bars are 0 and below. */
export type TickMessage = { type: 'tick'; t: number; beat: number; bar: number; countIn: boolean };

/** What the worklet posts to the page. */
export type FromWorklet = ReadyMessage | BootFailedMessage | EventsMessage | TickMessage;

/**
 * A message as the receiving side may rely on it: its type names one of the
 * declared messages, but any field may be missing or of another type, so
 * every field is read as unknown and checked where it is used.
 */
export type Received<M extends { type: string }> = M extends unknown
  ? Pick<M, 'type'> & { readonly [K in Exclude<keyof M, 'type'>]?: unknown }
  : never;

/**
 * The message carried by a port event, or null for data that is no message.
 * A type nobody declared passes through and falls to the receiver's default,
 * which ignores it.
 */
export function readMessage<M extends { type: string }>(data: unknown): Received<M> | null {
  return data && typeof data === 'object' ? (data as Received<M>) : null;
}
