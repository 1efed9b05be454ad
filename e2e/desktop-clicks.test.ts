// Metronome clicks on a real sound server: each tick's time, put on the
// monotonic clock, is compared with the instant its click was recorded from
// the null sink's monitor by parec, a recorder of our own beside the engine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  EngineProcess,
  MONITOR_RATE,
  monotonic,
  recordMonitor,
  startSoundServer,
  type MonitorRecording,
  type SoundServer,
} from './desktop.ts';

let server: SoundServer;
beforeAll(async () => {
  server = await startSoundServer();
});
afterAll(async () => {
  await server?.stop();
});

const RATE = MONITOR_RATE;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Monotonic instants at which a sound starts after at least `quiet` seconds below `level`, from `from` on. */
function soundStarts(rec: MonitorRecording, from: number, level = 0.003, quiet = 0.1): number[] {
  const starts: number[] = [];
  const first = Math.max(0, Math.ceil((from - rec.origin) * RATE));
  let silent = 0;
  for (let i = Math.max(0, first - quiet * RATE); i < rec.samples.length; i++) {
    if (Math.abs(rec.samples[i]) <= level) {
      silent++;
      continue;
    }
    if (silent >= quiet * RATE && i >= first) starts.push(rec.origin + i / RATE);
    silent = 0;
  }
  return starts;
}

describe('metronome clicks on a PulseAudio server', () => {
  it('sound at their ticks, later only by the output delay that the latency probe also measures', async () => {
    const engine = new EngineProcess(server.env);
    let recorder: ReturnType<typeof recordMonitor> | undefined;
    try {
      // The output opens while the sink is idle, as the first sound of a
      // session does: the server takes the stream's first buffer and holds
      // it back for more than a second before it plays it.
      engine.send('play_tone', { qIndex: 138, millis: 20 });
      await sleep(2500);
      // Recording the monitor keeps the sink busy from here on.
      recorder = recordMonitor(server);
      engine.send('start_listening', { device: null });
      await engine.waitFor((l) => l.event === 'audio://status' && l.payload?.listening === true, 'listening');
      // The capture is held back too; the probe needs it flowing.
      await engine.waitFor((l) => l.event === 'audio://pitch-frame', 'the first frame', 15_000);
      const end = Date.now() + 10_000;
      while (!recorder!.flowing()) {
        if (Date.now() > end) throw new Error('parec heard nothing');
        await sleep(20);
      }

      // The engine clock's place on the monotonic clock, through neither the
      // output's clock nor the capture's: the probe's answer is the detected
      // frame's time less the instant the engine took the request, and that
      // frame is the last one reported before the answer (latency setting 0).
      // A loaded machine can make the capture lose samples, and then the
      // answer is 0, which tells nothing: ask again.
      let requested = 0;
      let millis = 0;
      let epoch = NaN;
      for (let attempt = 0; attempt < 3 && Number.isNaN(epoch); attempt++) {
        await sleep(1000);
        const before = engine.lines.length;
        requested = monotonic();
        engine.send('measure_latency');
        const answer = await engine.waitFor(
          (l) => l.event === 'audio://latency' && engine.lines.indexOf(l) >= before,
          'the latency answer',
          5_000,
        );
        millis = answer.payload!.millis as number;
        if (!answer.payload!.ok || !(millis > 0)) continue;
        const frames = engine.lines.slice(0, engine.lines.indexOf(answer)).filter((l) => l.event === 'audio://pitch-frame');
        const detected = frames[frames.length - 1];
        epoch = requested - ((detected.payload!.t as number) - millis / 1000);
      }
      expect(epoch, 'the probe answered with a time').not.toBeNaN();

      // Let the probe's tone drain, then tick.
      await sleep(1500);
      const metronomeFrom = monotonic();
      engine.send('start_metronome', { bpm: 120, beatsPerBar: 4, countInBars: 1 });
      await engine.waitFor(() => engine.events('audio://metronome-tick').length >= 12, 'twelve ticks', 15_000);
      engine.send('stop_metronome');
      await sleep(800);
      const recording = await recorder.stop();

      // Request to tone at the monitor: the output's part of the round trip.
      const probeHeard = soundStarts(recording, requested).find((t) => t < metronomeFrom);
      expect(probeHeard, 'parec heard the probe').toBeDefined();
      const outputDelay = probeHeard! - requested;

      const ticks = (engine.events('audio://metronome-tick') as Array<{ t: number }>).slice(0, 12);
      const clicks = soundStarts(recording, metronomeFrom);
      expect(clicks.length, 'parec heard the clicks').toBeGreaterThanOrEqual(ticks.length);
      // Each tick's click: the first one heard from 100 ms before the tick on.
      const offsets = ticks.map((tick) => {
        const at = epoch + tick.t;
        const click = clicks.find((c) => c > at - 0.1);
        return click === undefined ? Infinity : click - at;
      });
      const ms = (s: number) => (s * 1000).toFixed(1);
      const figures =
        `probe: output delay ${ms(outputDelay)} ms, answer ${millis.toFixed(1)} ms; ` +
        `click after tick: ${offsets.map(ms).join(', ')} ms`;
      console.log(figures);
      // A click comes out after its tick by what the probe's tone takes from
      // request to sound (the sink's buffer), less at most the part of a
      // render period the request waited for its callback: 20 ms covers a
      // period of the server's 60 ms client buffer and the recorder's bursts.
      for (const offset of offsets) expect(Math.abs(offset - outputDelay), figures).toBeLessThan(0.02);
    } finally {
      await recorder?.stop().catch(() => undefined);
      expect(await engine.close()).toBe(0);
    }
  });
});
