// The lesson mesh in real Chromium: two browsers, each with a rendered take as
// its microphone, load the mesh module on a bare page and are wired to each
// other by a relay in the test (standing in for `room_signal` and the poll).
// Each must hear the other, and the host's mute must silence the muted one.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type * as MeshModule from '../src/online/mesh/index.ts';
import type { RoomSignal, Voice } from '../src/online/mesh/index.ts';
import { PROGRAM } from '../src/testaudio/render.ts';
import { ROOT, launch, renderTake, type Launched } from './harness.ts';

interface Relayed {
  to: number;
  signal: RoomSignal;
}

interface Inbound {
  energy: number;
  duration: number;
}

declare global {
  interface Window {
    meshLib?: typeof MeshModule;
    mesh?: MeshModule.LessonMesh;
    outbox?: Relayed[];
    voices?: Voice[];
    connections?: RTCPeerConnection[];
    inbound?: () => Promise<Inbound>;
  }
}

const PAGE = `<!doctype html><meta charset="utf-8"><title>mesh</title>
<script type="module">import * as lib from './mesh.js'; window.meshLib = lib;</script>`;

let dir = '';
let server: Server | undefined;
let url = '';

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ludra-mesh-'));
  // The mesh module alone, bundled as the interface's build would, on a page of its own.
  await build({
    configFile: false,
    logLevel: 'silent',
    publicDir: false,
    build: {
      outDir: join(dir, 'web'),
      emptyOutDir: true,
      minify: false,
      target: 'es2022',
      lib: { entry: join(ROOT, 'src/online/mesh/index.ts'), formats: ['es'], fileName: () => 'mesh.js' },
    },
  });
  writeFileSync(join(dir, 'web', 'index.html'), PAGE);
  server = createServer((req, res) => {
    const name = (req.url ?? '/').split('?')[0] === '/' ? 'index.html' : (req.url ?? '').slice(1);
    try {
      const body = readFileSync(join(dir, 'web', name.replace(/\.\./gu, '')));
      res.writeHead(200, { 'content-type': extname(name) === '.js' ? 'text/javascript' : 'text/html' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve));
  // 127.0.0.1 counts as a secure context, so the page may capture and connect.
  url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
});

afterAll(async () => {
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(undefined)));
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Opens the page, captures the fake microphone and starts a mesh as member `me`. */
async function enter(page: Page, me: number): Promise<void> {
  await page.goto(url);
  await page.waitForFunction(() => !!window.meshLib);
  await page.evaluate(async (me) => {
    // Keep every connection the mesh makes, to read its inbound audio statistics.
    const Native = window.RTCPeerConnection;
    const connections: RTCPeerConnection[] = [];
    window.connections = connections;
    window.RTCPeerConnection = class extends Native {
      constructor(configuration?: RTCConfiguration) {
        super(configuration);
        connections.push(this);
      }
    } as typeof RTCPeerConnection;
    window.inbound = async () => {
      let energy = 0;
      let duration = 0;
      for (const pc of connections) {
        if (pc.connectionState === 'closed') continue;
        (await pc.getStats()).forEach((r) => {
          if (r.type === 'inbound-rtp' && r.kind === 'audio') {
            energy += r.totalAudioEnergy ?? 0;
            duration += r.totalSamplesDuration ?? 0;
          }
        });
      }
      return { energy, duration };
    };
    const lib = window.meshLib!;
    const outbox: Relayed[] = [];
    window.outbox = outbox;
    const players = new Map<number, HTMLAudioElement>();
    const mesh = lib.createLessonMesh({
      me,
      iceServers: [], // nothing outside this machine
      send: async (to, kind, payload, toEpoch) => {
        outbox.push({ to, signal: { from: me, fromEpoch: 1, kind, payload: JSON.parse(JSON.stringify(payload)) } });
        return toEpoch > 0;
      },
      voices: (voices) => {
        window.voices = voices;
        // As the lesson screen does: each voice plays in an audio element, muted when silenced.
        for (const voice of voices) {
          if (!voice.stream) continue;
          let player = players.get(voice.memberId);
          if (!player) {
            player = document.createElement('audio');
            player.autoplay = true;
            document.body.append(player);
            players.set(voice.memberId, player);
          }
          if (player.srcObject !== voice.stream) player.srcObject = voice.stream;
          player.muted = voice.silenced;
        }
      },
    });
    window.mesh = mesh;
    // Without the voice processing, whose gain control would make the levels wander.
    const audio = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
    mesh.start(await navigator.mediaDevices.getUserMedia({ audio }));
    mesh.setPeers([
      { memberId: 1, epoch: 1 },
      { memberId: 2, epoch: 1 },
    ]);
  }, me);
}

describe('the lesson mesh between two Chromium pages', () => {
  let host: Launched | undefined;
  let student: Launched | undefined;

  afterAll(async () => {
    await host?.close();
    await student?.close();
  });

  it('carries each microphone to the other, and the host’s mute silences the muted student', async () => {
    // Two different sustained sounds, so each side's microphone is never silent.
    const notes = (midi: number) => [0, 2, 4, 6].map((start) => ({ midi, start, duration: 2.2, velocity: 127 }));
    host = await launch(renderTake(dir, 'host', PROGRAM.violin, notes(62), 0.5));
    student = await launch(renderTake(dir, 'student', PROGRAM.violin, notes(69), 0.5));
    const pages = new Map<number, Page>([
      [1, host.page],
      [2, student.page],
    ]);
    await enter(host.page, 1);
    await enter(student.page, 2);

    // The service's part: every relay round hands each page what was sent to it.
    const relay = async () => {
      const mail: Relayed[] = [];
      for (const page of pages.values()) mail.push(...(await page.evaluate(() => window.outbox!.splice(0))));
      for (const [id, page] of pages) {
        const batch = mail.filter((m) => m.to === id).map((m) => m.signal);
        if (batch.length) await page.evaluate((signals) => window.mesh!.receive(signals), batch);
      }
    };
    const relayFor = async (millis: number) => {
      const end = Date.now() + millis;
      while (Date.now() < end) {
        await relay();
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    const until = async (what: string, check: () => Promise<boolean>) => {
      for (let round = 0; round < 300; round++) {
        await relay();
        if (await check()) return;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`never: ${what}`);
    };
    const live = (page: Page) => page.evaluate(() => window.voices?.length === 1 && window.voices[0].state === 'live');
    /** The mean energy of the audio a page received over about two seconds. */
    const energyRate = async (page: Page) => {
      const before = await page.evaluate(() => window.inbound!());
      await relayFor(2000);
      const after = await page.evaluate(() => window.inbound!());
      return (after.energy - before.energy) / Math.max(1e-9, after.duration - before.duration);
    };

    await until('both legs live', async () => (await live(host!.page)) && (await live(student!.page)));
    await until('audio arriving on both sides', async () => {
      const [a, b] = await Promise.all([host!.page, student!.page].map((p) => p.evaluate(() => window.inbound!())));
      return a.energy > 0 && b.energy > 0;
    });
    const heard = { host: await energyRate(host.page), student: await energyRate(student.page) };
    expect(heard.host, JSON.stringify(heard)).toBeGreaterThan(1e-4);
    expect(heard.student, JSON.stringify(heard)).toBeGreaterThan(1e-4);

    // The connection sheet's view of the host's leg: audio both ways, no camera.
    const [leg] = await host.page.evaluate(() => window.mesh!.diagnose());
    expect(leg).toMatchObject({ memberId: 2, state: 'live', polite: true, connectionState: 'connected' });
    const audio = leg.transceivers.find((t) => t.kind === 'audio')!;
    expect(audio).toMatchObject({ direction: 'sendrecv', sending: true, receiving: true });
    expect(audio.bytesSent).toBeGreaterThan(0);
    expect(audio.bytesReceived).toBeGreaterThan(0);
    expect(leg.transceivers.find((t) => t.kind === 'video')).toMatchObject({ sending: false, bytesSent: 0 });

    // The host mutes the student. The host's own page would also play the
    // student muted; it is left playing here, so that only the student's
    // withheld microphone can explain the silence.
    await student.page.evaluate(() => window.mesh!.setAudio({ solo: null, meId: 2, amHost: false, mutedByHost: true, silenced: [2] }));
    await relayFor(1500); // what was already on its way plays out
    const muted = { host: await energyRate(host.page), student: await energyRate(student.page) };
    expect(muted.host, JSON.stringify({ heard, muted })).toBeLessThan(1e-6);
    // The student still hears the host.
    expect(muted.student, JSON.stringify({ heard, muted })).toBeGreaterThan(1e-4);
    const [studentLeg] = await student.page.evaluate(() => window.mesh!.diagnose());
    expect(studentLeg.transceivers.find((t) => t.kind === 'audio')).toMatchObject({ sending: false });

    // Unmuted, the student's microphone goes back on the same leg.
    await student.page.evaluate(() => window.mesh!.setAudio({ solo: null, meId: 2, amHost: false, mutedByHost: false, silenced: [] }));
    await relayFor(1000);
    expect(await energyRate(host.page)).toBeGreaterThan(1e-4);

    // Leaving says goodbye: the host's page drops the student's leg.
    await student.page.evaluate(() => window.mesh!.stop());
    await until('the host forgot the student', () => host!.page.evaluate(() => window.voices?.length === 0));
  });
});
