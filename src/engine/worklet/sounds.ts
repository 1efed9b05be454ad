// What the worklet sounds: metronome clicks and reference tones, mixed into
// one channel per render quantum. Frames count on the audio context's frame
// clock; nothing here reads the worklet's globals, so the rate comes in.
import { BLOCK, type AnalysisStream } from '../analysisModule.ts';
import type { MetronomeStartMessage, Received, ToneMessage } from './protocol.ts';

const TONE_GAIN = 0.28;
const CLICK_SECONDS = 0.03;
const TWO_PI = 2 * Math.PI;
// Scratch for one tone chunk, filled and added in one go; kept to spare the audio thread an allocation per quantum.
const chunk = new Float32Array(BLOCK);

export interface Metronome {
  /** Frames per beat; 0 for a tempo that cannot sound. */
  perBeat: number;
  beatsPerBar: number;
  countInBeats: number;
  /** Frame of the next beat and its index from the first count-in beat. */
  next: number;
  index: number;
}

/** A beat as the page is told of it: its frame, its place in the bar, and the bar (count-in bars are 0 and below). */
export interface Beat {
  frame: number;
  beat: number;
  bar: number;
  countIn: boolean;
}

export interface Click {
  length: number;
  step: number;
  gain: number;
  phase: number;
  age: number;
}

export interface Tone {
  start: number;
  freq: number;
  millis: number;
  /** Samples of the note already rendered. */
  offset: number;
}

/** A metronome whose first beat is `frame`, from the page's "metronome" message. */
export function startMetronome(msg: Received<MetronomeStartMessage>, frame: number, rate: number): Metronome {
  const perBeat = Math.round((60 / Number(msg.bpm)) * rate);
  const beatsPerBar = Math.max(1, Math.floor(Number(msg.beatsPerBar)) || 1);
  const countInBars = Math.max(0, Math.floor(Number(msg.countInBars)) || 0);
  return {
    perBeat: Number.isFinite(perBeat) && perBeat > 0 ? perBeat : 0,
    beatsPerBar,
    countInBeats: countInBars * beatsPerBar,
    next: frame,
    index: 0,
  };
}

/** The beat that falls in the quantum [frame, frame + length), if any, moving the metronome past it. */
export function dueBeat(m: Metronome, frame: number, length: number): Beat | null {
  if (m.perBeat <= 0) return null;
  if (frame - m.next > m.perBeat) {
    // Beats the clock has already passed are lost rather than played late as a burst.
    const missed = Math.floor((frame - m.next) / m.perBeat);
    m.index += missed;
    m.next += missed * m.perBeat;
  }
  if (frame + length <= m.next) return null;
  const index = m.index;
  const at = m.next;
  m.index += 1;
  m.next += m.perBeat;
  return {
    frame: at,
    beat: (index % m.beatsPerBar) + 1,
    bar: Math.floor((index - m.countInBeats) / m.beatsPerBar) + 1,
    countIn: index < m.countInBeats,
  };
}

/** A decaying sine click, higher and louder on the first beat of a bar. */
export function clickFor(accented: boolean, rate: number): Click {
  return {
    length: Math.round(rate * CLICK_SECONDS),
    step: (TWO_PI * (accented ? 1600 : 1000)) / rate,
    gain: accented ? 0.5 : 0.32,
    phase: 0,
    age: 0,
  };
}

/** Adds the clicks into the mix from its start; returns those still sounding. */
export function renderClicks(clicks: Click[], mix: Float32Array): Click[] {
  if (clicks.length === 0) return clicks;
  for (const click of clicks) {
    const end = Math.min(mix.length, click.length - click.age);
    for (let i = 0; i < end; i++) {
      mix[i] += Math.sin(click.phase) * click.gain * Math.exp((-18 * click.age) / click.length);
      click.phase += click.step;
      click.age += 1;
    }
  }
  return clicks.filter((c) => c.age < c.length);
}

/** A tone from the page's "tone" message, starting `atMillis` after `frame`; null when it would not sound. */
export function scheduleTone(msg: Received<ToneMessage>, frame: number, rate: number): Tone | null {
  const freq = Number(msg.freq);
  // The module takes unsigned lengths: a negative one would wrap to hours.
  const millis = Math.max(0, Math.round(Number(msg.millis)) || 0);
  const atMillis = Math.max(0, Number(msg.atMillis) || 0);
  if (!(freq > 0) || millis === 0) return null;
  return { start: frame + Math.round((atMillis / 1000) * rate), freq, millis, offset: 0 };
}

/**
 * Adds the tones that sound in this quantum into the mix, rendered by the
 * module's tone voice; returns those not finished. A trap in the module
 * throws through to the caller.
 */
export function renderTones(stream: AnalysisStream, tones: Tone[], mix: Float32Array, frame: number): Tone[] {
  if (tones.length === 0) return tones;
  const length = mix.length;
  const kept: Tone[] = [];
  for (const tone of tones) {
    if (tone.start >= frame + length) {
      kept.push(tone);
      continue;
    }
    let sounding = true;
    // The tone buffer holds one block; a longer quantum is rendered in pieces.
    for (let at = Math.max(0, tone.start - frame); at < length && sounding; at += BLOCK) {
      const n = Math.min(BLOCK, length - at);
      const part = chunk.subarray(0, n);
      const produced = stream.renderTone(part, tone.freq, tone.millis, TONE_GAIN, tone.offset);
      for (let i = 0; i < n; i++) mix[at + i] += part[i];
      tone.offset += produced;
      // Fewer samples than asked for means the tone reached its end.
      sounding = produced === n;
    }
    if (sounding) kept.push(tone);
  }
  return kept;
}

/** Limits every sample to full scale. */
export function clamp(mix: Float32Array): void {
  for (let i = 0; i < mix.length; i++) {
    const v = mix[i];
    mix[i] = v > 1 ? 1 : v < -1 ? -1 : v;
  }
}
