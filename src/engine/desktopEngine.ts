// The desktop line: every operation is a named command of the desktop host,
// and the audio events come from the host as well as from the page.
import type { EngineLine, ListenOutcome } from './line.ts';
import type { AudioEventName, AudioEventPayloads, EngineCapabilities, InstrumentProfile, PlaybackNote } from './types.ts';

/**
 * The desktop host's object in the page (`window.ludraHost`): named commands
 * with an argument object, and named events whose callback gets the payload.
 */
export interface LudraHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
}

export class DesktopLine implements EngineLine {
  constructor(private readonly host: LudraHost) {}

  capabilities(): EngineCapabilities {
    return { engine: 'desktop', listen: true, measureLatency: true, recordUsage: true, chooseInput: true };
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    return this.host.invoke(command, args);
  }

  follow<E extends AudioEventName>(event: E, callback: (payload: AudioEventPayloads[E]) => void): () => void {
    let gone = false;
    let unlisten: (() => void) | null = null;
    try {
      this.host
        .listen(event, (payload) => {
          if (!gone) callback(payload as AudioEventPayloads[E]);
        })
        .then(
          (off) => {
            // An undo that came before the host confirmed still counts.
            if (gone) off();
            else unlisten = off;
          },
          () => undefined,
        );
    } catch {
      // The host's own subscription failures change nothing for local events.
    }
    return () => {
      if (gone) return;
      gone = true;
      try {
        unlisten?.();
      } catch {
        // Nothing to undo.
      }
    };
  }

  async listInputs(): Promise<string[]> {
    const names = await this.invoke('list_input_devices', {});
    return Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : [];
  }

  async startListening(device: string | null): Promise<ListenOutcome> {
    try {
      // Opening failures after this arrive later as a status from the host.
      await this.invoke('start_listening', { device: device ?? null });
      return 'ok';
    } catch (error) {
      return { error };
    }
  }

  async stopListening(): Promise<void> {
    await this.invoke('stop_listening', {});
  }

  async startMetronome(bpm: number, beatsPerBar: number, countInBars: number): Promise<void> {
    await this.invoke('start_metronome', { bpm, beatsPerBar, countInBars });
  }

  async stopMetronome(): Promise<void> {
    await this.invoke('stop_metronome', {});
  }

  async playTone(qIndex: number, millis: number): Promise<void> {
    await this.invoke('play_tone', { qIndex, millis });
  }

  async playMelody(notes: PlaybackNote[]): Promise<boolean> {
    await this.invoke('play_melody', { notes });
    return true;
  }

  async stopMelody(): Promise<void> {
    await this.invoke('stop_melody', {});
  }

  async setReferencePitch(hz: number): Promise<void> {
    await this.invoke('set_reference_pitch', { hz });
  }

  async setLatency(millis: number): Promise<void> {
    await this.invoke('set_latency', { millis });
  }

  async measureLatency(): Promise<void> {
    await this.invoke('measure_latency', {});
  }

  async setInstrument(profile: InstrumentProfile): Promise<void> {
    await this.invoke('set_instrument', { ...profile });
  }

  async ready(): Promise<void> {
    try {
      await this.invoke('ready', {});
    } catch {
      // The host's splash has its own fallback.
    }
  }
}
