// Clicks and ticks from page timers, for a browser that cannot run the
// worklet: each pass schedules the beats of the next 0.15 s on the audio
// clock, and a timeout per beat emits its tick when it sounds.
import { AUDIO_EVENTS, type AudioEventName, type AudioEventPayloads, type MetronomeTick } from './types.ts';
import type { AudioContextLike } from './webEngine.ts';

export class TimerMetronome {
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
