// The desktop engine on real devices: PortAudio opens the default devices of
// a PulseAudio server of the test's own; a take played into its null sink is
// heard through the sink's monitor, analysed on the engine thread and reported
// as events by `ludra-engine`.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { frequencyOfQ } from '../src/music/index.ts';
import { PROGRAM, noteHz, type RenderedNote } from '../src/testaudio/render.ts';
import {
  EngineProcess,
  MONITOR_RATE,
  monotonic,
  playInto,
  recordMonitor,
  startSoundServer,
  type MonitorRecording,
  type SoundServer,
} from './desktop.ts';
import { renderTake } from './harness.ts';

let server: SoundServer;
let dir: string;
beforeAll(async () => {
  server = await startSoundServer();
  dir = mkdtempSync(join(tmpdir(), 'ludra-desktop-'));
});
afterAll(async () => {
  await server?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const cents = (f: number, hz: number) => 1200 * Math.log2(f / hz);

/** The monotonic instant of the first sample louder than `level` at or after `from`. */
function firstLoud(rec: MonitorRecording, from: number, level: number): number | null {
  const first = Math.max(0, Math.ceil((from - rec.origin) * MONITOR_RATE));
  for (let i = first; i < rec.samples.length; i++) if (Math.abs(rec.samples[i]) > level) return rec.origin + i / MONITOR_RATE;
  return null;
}

describe('the desktop engine on a PulseAudio server', () => {
  it('hears a take played into the sound server: its notes, their attacks and the gaps between them', async () => {
    // C3 D3 E half-flat 3 F3 on the oud, each 0.6 s, starting 0.65 s apart.
    const notes: RenderedNote[] = [
      [48, 0],
      [50, 0],
      [51, 1],
      [53, 0],
    ].map(([midi, quarterTones], i) => ({ midi, quarterTones, start: 0.5 + i * 0.65, duration: 0.6 }));
    const take = renderTake(dir, 'oud', PROGRAM.oud, notes, 0.8);
    const engine = new EngineProcess(server.env);
    try {
      engine.send('list_input_devices');
      const devices = await engine.waitFor((l) => l.reply === 'list_input_devices', 'the device list');
      expect(devices.ok).toBe(true);
      expect((devices.value as string[]).length).toBeGreaterThan(0);

      engine.send('start_listening', { device: null });
      const status = await engine.waitFor((l) => l.event === 'audio://status' && l.payload?.listening === true, 'listening');
      expect(status.payload!.sampleRate).toBeGreaterThan(0);
      // The sound server holds a new capture stream back for a second or more and
      // drops what it heard meanwhile: play once the capture is really flowing.
      await engine.waitFor((l) => l.event === 'audio://pitch-frame', 'the first frame', 15_000);
      await playInto(server, take);
      await new Promise((r) => setTimeout(r, 700));
      engine.send('stop_listening');
      await engine.waitFor((l) => l.event === 'audio://status' && l.payload?.listening === false, 'stopped');

      const frames = engine.events('audio://pitch-frame') as Array<{ t: number; f0: number | null; conf: number }>;
      const onsets = engine.events('audio://onset') as Array<{ t: number }>;
      // Frames come every 512 samples on the engine clock.
      const steps = frames.slice(1).map((f, i) => f.t - frames[i].t);
      expect(Math.min(...steps.filter((s) => s > 0))).toBeGreaterThan(0.009);

      // Every note is heard: confident frames within a few cents of it.
      for (const note of notes) {
        const hz = noteHz(note);
        const near = frames.filter((f) => f.f0 !== null && f.conf > 0.9 && Math.abs(cents(f.f0, hz)) < 10);
        expect(near.length, `frames of ${note.midi}+${note.quarterTones}`).toBeGreaterThan(10);
      }
      // The attacks lie 0.65 s apart, as played.
      const strong = onsets.map((o) => o.t);
      expect(strong.length).toBeGreaterThanOrEqual(4);
      const firstNote = frames.find((f) => f.f0 !== null && Math.abs(cents(f.f0, frequencyOfQ(96))) < 30)!;
      const attacks = strong.filter((t) => t >= firstNote.t - 0.1).slice(0, 4);
      const gaps = attacks.slice(1).map((t, i) => t - attacks[i]);
      for (const gap of gaps) expect(gap).toBeCloseTo(0.65, 1);
    } finally {
      expect(await engine.close()).toBe(0);
    }
  });

  it('ticks the metronome on the output clock and measures the loop back through the monitor', async () => {
    const engine = new EngineProcess(server.env);
    try {
      engine.send('start_listening', { device: null });
      const listening = await engine.waitFor((l) => l.event === 'audio://status' && l.payload?.listening === true, 'listening');
      const rate = listening.payload!.sampleRate as number;
      engine.send('start_metronome', { bpm: 120, beatsPerBar: 4, countInBars: 1 });
      await engine.waitFor(() => engine.events('audio://metronome-tick').length >= 7, 'seven ticks', 10_000);
      engine.send('stop_metronome');
      const ticks = engine.events('audio://metronome-tick') as Array<{ t: number; beat: number; bar: number; countIn: boolean }>;
      expect(ticks.slice(0, 6).map((t) => [t.beat, t.bar, t.countIn])).toEqual([
        [1, 1, true],
        [2, 1, true],
        [3, 1, true],
        [4, 1, true],
        [1, 1, false],
        [2, 1, false],
      ]);
      // Beats are counted in output frames, half a second apart; a device that
      // slips meanwhile (a loaded machine can make the server's buffer run dry)
      // moves the later ticks with their clicks, by up to about a buffer.
      for (let i = 1; i < 6; i++) expect(Math.abs(ticks[i].t - ticks[i - 1].t - 0.5)).toBeLessThan(0.15);

      // The clicks come back through the monitor and are heard as attacks.
      const onsets = engine.events('audio://onset') as Array<{ t: number }>;
      expect(onsets.length).toBeGreaterThanOrEqual(4);

      // Let the last clicks drain out of the sound server's buffers: an echo
      // arriving after the request would be taken for the probe's tone.
      await new Promise((r) => setTimeout(r, 2000));
      const recorder = recordMonitor(server);
      await new Promise<void>((resolve, reject) => {
        const end = Date.now() + 10_000;
        const poll = () => (recorder.flowing() ? resolve() : Date.now() > end ? reject(new Error('parec heard nothing')) : setTimeout(poll, 20));
        poll();
      });
      const requested = monotonic();
      engine.send('measure_latency');
      const latency = await engine.waitFor((l) => l.event === 'audio://latency', 'the latency answer', 5_000);
      await new Promise((r) => setTimeout(r, 300));
      const arrived = firstLoud(await recorder.stop(), requested, 0.01);
      expect(arrived, 'parec heard the probe').not.toBeNull();
      // What the loop really adds: from the moment the engine was asked to
      // measure until the probe's tone is there to be recorded from the
      // monitor (what a microphone in front of the speakers would hear), both
      // on the monotonic clock, found by our own recording.
      const loopMs = (arrived! - requested) * 1000;
      // The probe answers with the centre of the first loud analysis window,
      // half a window (1024 samples) before its newest end, and the tone
      // entered that window within its newest hop (512 samples): by design the
      // tone arrived 512 to 1024 samples after the answer. The answer must
      // place it within 10 ms of that span.
      const answered = latency.payload!.millis as number;
      const from = answered + (512 / rate) * 1000;
      const to = answered + (1024 / rate) * 1000;
      expect(latency.payload!.ok).toBe(true);
      const figures = `the probe answered ${answered.toFixed(1)} ms (heard at ${from.toFixed(1)} to ${to.toFixed(1)} ms), parec heard ${loopMs.toFixed(1)} ms`;
      expect(Math.max(from - loopMs, loopMs - to, 0), figures).toBeLessThan(10);
    } finally {
      expect(await engine.close()).toBe(0);
    }
  });

  it('refuses an unknown command and reports a device that is not there in Arabic', async () => {
    const engine = new EngineProcess(server.env);
    try {
      engine.send('no_such_command');
      const refused = await engine.waitFor((l) => l.reply === 'no_such_command', 'the refusal');
      expect(refused.ok).toBe(false);
      engine.send('start_listening', { device: 'ميكروفون غير موجود' });
      const status = await engine.waitFor((l) => l.event === 'audio://status', 'a status');
      expect(status.payload).toMatchObject({
        listening: false,
        messageAr: 'لم أجد جهاز الإدخال المختار «ميكروفون غير موجود» — اختر ميكروفوناً متاحاً من الإعدادات',
      });
    } finally {
      expect(await engine.close()).toBe(0);
    }
  });
});
