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
import { EngineProcess, playInto, startSoundServer, type SoundServer } from './desktop.ts';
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
      await engine.waitFor((l) => l.event === 'audio://status' && l.payload?.listening === true, 'listening');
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
      // Beats are counted in output frames: exactly half a second apart.
      for (let i = 1; i < 6; i++) expect(ticks[i].t - ticks[i - 1].t).toBeCloseTo(0.5, 6);

      // The clicks come back through the monitor and are heard as attacks.
      const onsets = engine.events('audio://onset') as Array<{ t: number }>;
      expect(onsets.length).toBeGreaterThanOrEqual(4);

      // Let the last clicks drain out of the sound server's buffers: an echo
      // arriving after the request would be taken for the probe's tone.
      await new Promise((r) => setTimeout(r, 2000));
      engine.send('measure_latency');
      const latency = await engine.waitFor((l) => l.event === 'audio://latency', 'the latency answer', 5_000);
      // The null sink's loop is quicker than half an analysis window, so the
      // loud window's centre can lie before the request: that reads as 0.
      expect(latency.payload!.ok).toBe(true);
      expect(latency.payload!.millis).toBeGreaterThanOrEqual(0);
      expect(latency.payload!.millis).toBeLessThan(500);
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
