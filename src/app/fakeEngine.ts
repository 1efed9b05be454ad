// An engine for the interface's tests: it records every command, lets a test
// fail the metronome and emit events, and holds updates like the bridge.
import type { AudioEngine, AudioEventName, AudioEventPayloads, EngineCapabilities } from '../engine/types.ts';

export type EngineCall = [string, ...unknown[]];

export class FakeEngine implements AudioEngine {
  calls: EngineCall[] = [];
  /** When set, the next metronome starts reject with it. */
  metronomeFailure: Error | null = null;
  private listeners = new Map<AudioEventName, Set<(payload: never) => void>>();

  constructor(private readonly caps: Partial<EngineCapabilities> = {}) {}

  callsOf(name: string): unknown[][] {
    return this.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  }

  emit<E extends AudioEventName>(event: E, payload: AudioEventPayloads[E]): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) (listener as (p: AudioEventPayloads[E]) => void)(payload);
  }

  private record(name: string, ...args: unknown[]): Promise<void> {
    this.calls.push([name, ...args]);
    return Promise.resolve();
  }

  capabilities(): EngineCapabilities {
    return { engine: 'browser', listen: true, measureLatency: false, recordUsage: false, chooseInput: false, ...this.caps };
  }
  async listInputs() {
    return [];
  }
  async startListening(device: string | null) {
    await this.record('startListening', device);
    return { ok: true, messageAr: null };
  }
  stopListening() {
    return this.record('stopListening');
  }
  startMetronome(bpm: number, beatsPerBar?: number, countInBars?: number) {
    this.calls.push(['startMetronome', bpm, beatsPerBar, countInBars]);
    return this.metronomeFailure ? Promise.reject(this.metronomeFailure) : Promise.resolve();
  }
  stopMetronome() {
    return this.record('stopMetronome');
  }
  playTone(qIndex: number, millis?: number) {
    return this.record('playTone', qIndex, millis);
  }
  async playMelody() {
    return false;
  }
  stopMelody() {
    return this.record('stopMelody');
  }
  setReferencePitch(hz: number) {
    return this.record('setReferencePitch', hz);
  }
  setLatency(millis: number) {
    return this.record('setLatency', millis);
  }
  measureLatency() {
    return this.record('measureLatency');
  }
  setInstrument(audio: { minF0Hz: number; maxF0Hz: number; onsetFloor: number; onsetSensitivity: number }) {
    return this.record('setInstrument', audio);
  }
  ready() {
    return this.record('ready');
  }
  subscribe<E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void): () => void {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    set.add(callback as (payload: never) => void);
    return () => set.delete(callback as (payload: never) => void);
  }
  updateHoldTaken() {
    return false;
  }
  onUpdateHoldChange() {
    return () => {};
  }
}
