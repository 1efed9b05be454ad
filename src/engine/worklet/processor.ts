// The browser line's audio thread: microphone analysis, metronome, clicks and
// reference tones in one render callback, all stamped with the audio
// context's frame clock so that notes and clicks share one timeline.
//
// The worklet scope has no module loader, no fetch and no text decoder: the
// build bundles this file with the module driver into one plain script, and
// the analysis module arrives as bytes by message.
import { AnalysisStream, BLOCK, instantiateAnalysis } from '../analysisModule.ts';
import type { InstrumentProfile } from '../types.ts';
import { readMessage, type FromWorklet, type ToWorklet } from './protocol.ts';
import {
  clamp,
  clickFor,
  dueBeat,
  renderClicks,
  renderTones,
  scheduleTone,
  startMetronome,
  type Click,
  type Metronome,
  type Tone,
} from './sounds.ts';

// The globals of the audio worklet scope, its port narrowed to what this side may post.
declare class AudioWorkletProcessor {
  readonly port: {
    postMessage(message: FromWorklet, transfer?: Transferable[]): void;
    onmessage: ((event: { data: unknown }) => void) | null;
  };
}
declare function registerProcessor(name: string, ctor: new () => AudioWorkletProcessor): void;
declare const currentFrame: number;
declare const sampleRate: number;

class LudraProcessor extends AudioWorkletProcessor {
  private stream: AnalysisStream | null = null;
  private booting = false;
  // A trap inside the module ends analysis for good; the output keeps going.
  private analysing = true;
  private listening = false;
  private metronome: Metronome | null = null;
  private clicks: Click[] = [];
  private tones: Tone[] = [];
  private pendingProfile: unknown = null;
  private mix = new Float32Array(BLOCK);

  constructor() {
    super();
    this.port.onmessage = (event) => this.receive(event.data);
  }

  private receive(data: unknown): void {
    const m = readMessage<ToWorklet>(data);
    if (!m) return;
    switch (m.type) {
      case 'boot':
        void this.boot(m.bytes as BufferSource);
        break;
      case 'profile':
        if (this.stream) this.applyProfile(m.profile);
        else this.pendingProfile = m.profile;
        break;
      case 'listen':
        this.listening = m.on === true;
        break;
      case 'metronome':
        this.metronome = m.on ? startMetronome(m, currentFrame, sampleRate) : null;
        break;
      case 'tone': {
        const tone = scheduleTone(m, currentFrame, sampleRate);
        if (tone) this.tones.push(tone);
        break;
      }
      case 'silence':
        this.tones = [];
        this.clicks = [];
        break;
      default:
        break;
    }
  }

  private async boot(bytes: BufferSource): Promise<void> {
    if (this.stream || this.booting) return;
    this.booting = true;
    try {
      const mod = await instantiateAnalysis(bytes);
      this.stream = new AnalysisStream(mod, sampleRate);
      if (this.pendingProfile) {
        this.applyProfile(this.pendingProfile);
        this.pendingProfile = null;
      }
      this.port.postMessage({ type: 'ready', abi: mod.exports.ludra_abi_version() >>> 0, sampleRate });
    } catch (err) {
      // Without this the page would wait for "ready" forever.
      this.port.postMessage({ type: 'bootFailed', message: String(err) });
    } finally {
      this.booting = false;
    }
  }

  private applyProfile(p: unknown): void {
    if (!p || typeof p !== 'object' || !this.stream) return;
    const { minHz, maxHz, onsetFloor, onsetSensitivity } = p as Partial<Record<keyof InstrumentProfile, unknown>>;
    this.stream.setProfile(Number(minHz), Number(maxHz), Number(onsetFloor), Number(onsetSensitivity));
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const frame = currentFrame;
    const channels = outputs[0] || [];
    const length = channels.length > 0 ? channels[0].length : BLOCK;
    this.analyse(inputs[0], frame);

    if (this.mix.length !== length) this.mix = new Float32Array(length);
    const mix = this.mix;
    mix.fill(0);
    this.runMetronome(frame, length);
    this.clicks = renderClicks(this.clicks, mix);
    this.sound(mix, frame);
    clamp(mix);
    for (const channel of channels) channel.set(mix);
    return true;
  }

  private analyse(input: Float32Array[] | undefined, frame: number): void {
    const stream = this.stream;
    if (!stream || !this.listening || !this.analysing || !input || !input[0] || input[0].length === 0) return;
    const samples = input[0];
    try {
      for (let at = 0; at < samples.length; at += BLOCK) {
        const block = samples.subarray(at, Math.min(at + BLOCK, samples.length));
        // A copy out of module memory (the page reads it after memory may have moved), so it can be transferred.
        const events = stream.pushRaw(block, (frame + at) / sampleRate);
        if (events.length === 0) continue;
        this.port.postMessage({ type: 'events', events }, [events.buffer]);
      }
    } catch {
      this.analysing = false;
    }
  }

  private runMetronome(frame: number, length: number): void {
    const beat = this.metronome && dueBeat(this.metronome, frame, length);
    if (!beat) return;
    this.clicks.push(clickFor(beat.beat === 1, sampleRate));
    this.port.postMessage({ type: 'tick', t: beat.frame / sampleRate, beat: beat.beat, bar: beat.bar, countIn: beat.countIn });
  }

  private sound(mix: Float32Array, frame: number): void {
    if (!this.stream) return;
    try {
      this.tones = renderTones(this.stream, this.tones, mix, frame);
    } catch {
      this.tones = [];
    }
  }
}

registerProcessor('ludra-processor', LudraProcessor);
