// The desktop line's test rig: a PulseAudio server of the test's own with a
// null sink (PortAudio reaches it through ALSA's pulse plugin, so the engine
// opens real devices), the windowless `ludra-engine` speaking JSON lines, and
// takes played into the sink with paplay.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { ROOT } from './harness.ts';

export interface SoundServer {
  env: NodeJS.ProcessEnv;
  sink: string;
  stop(): Promise<void>;
}

async function until(check: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Starts PulseAudio with a null sink whose monitor is the default source. */
export async function startSoundServer(): Promise<SoundServer> {
  const dir = mkdtempSync(join(tmpdir(), 'ludra-pulse-'));
  const socket = join(dir, 'native');
  const sink = 'ludra_test';
  // A client buffer of 60 ms: with the program, a web view and the test on
  // two cores, the ALSA plugin's short default buffer overruns and the
  // capture loses samples.
  const env = { ...process.env, XDG_RUNTIME_DIR: dir, PULSE_SERVER: `unix:${socket}`, HOME: dir, PULSE_LATENCY_MSEC: '60' };
  const child = spawn(
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disallow-exit',
      '--use-pid-file=no',
      '-L',
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '-L',
      `module-null-sink sink_name=${sink} rate=48000`,
    ],
    { env, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  child.stderr!.on('data', (d) => (log += d));
  const pactl = (...args: string[]) => spawnSync('pactl', args, { env, encoding: 'utf8' });
  await until(() => child.exitCode !== null || pactl('info').status === 0, 'PulseAudio');
  if (child.exitCode !== null) throw new Error(`PulseAudio did not start: ${log}`);
  pactl('set-default-sink', sink);
  pactl('set-default-source', `${sink}.monitor`);
  return {
    env,
    sink,
    stop: async () => {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Plays a WAV file into the sink and resolves when it has been played. */
export function playInto(server: SoundServer, file: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const p = spawn('paplay', ['-d', server.sink, '--latency-msec=20', file], { env: server.env, stdio: 'ignore' });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay exited with ${code}`))));
  });
}

export interface EngineLine {
  reply?: string | null;
  ok?: boolean;
  value?: unknown;
  error?: string;
  event?: string;
  payload?: Record<string, unknown>;
}

/** The windowless engine: send commands, read replies and events. */
export class EngineProcess {
  readonly lines: EngineLine[] = [];
  private readonly child: ChildProcess;

  constructor(env: NodeJS.ProcessEnv) {
    this.child = spawn(join(ROOT, 'build', 'ludra-engine'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    createInterface({ input: this.child.stdout! }).on('line', (line) => this.lines.push(JSON.parse(line)));
  }

  send(cmd: string, args: Record<string, unknown> = {}): void {
    this.child.stdin!.write(JSON.stringify({ cmd, args }) + '\n');
  }

  async waitFor(match: (l: EngineLine) => boolean, what: string, ms = 15_000): Promise<EngineLine> {
    let found: EngineLine | undefined;
    await until(() => (found = this.lines.find(match)) !== undefined, what, ms);
    return found!;
  }

  events(name: string): Array<Record<string, unknown>> {
    return this.lines.filter((l) => l.event === name).map((l) => l.payload!);
  }

  /** Closes standard input: the engine shuts down and exits. */
  async close(): Promise<number | null> {
    this.child.stdin!.end();
    if (this.child.exitCode !== null) return this.child.exitCode;
    return new Promise((r) => this.child.once('exit', (code) => r(code)));
  }
}

export interface Display {
  env: NodeJS.ProcessEnv;
  stop(): Promise<void>;
}

/** A virtual X display for the desktop program. */
export async function startDisplay(base: NodeJS.ProcessEnv): Promise<Display> {
  const number = 90 + Math.floor(Math.random() * 400);
  const child = spawn('Xvfb', [`:${number}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  const env = { ...base, DISPLAY: `:${number}`, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  await until(() => child.exitCode !== null || spawnSync('xdpyinfo', [], { env }).status === 0 || existsX(number), 'Xvfb');
  if (child.exitCode !== null) throw new Error('Xvfb did not start');
  return {
    env,
    stop: async () => {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
    },
  };
}

function existsX(number: number): boolean {
  return spawnSync('test', ['-S', `/tmp/.X11-unix/X${number}`]).status === 0;
}

/** A WebDriver session on the desktop program through WebKitWebDriver. */
export class DesktopDriver {
  private constructor(
    private readonly child: ChildProcess,
    private readonly base: string,
    private readonly session: string,
  ) {}

  /** `args` are the program's own options beyond `--automation` (a service of the test's own, say). */
  static async start(env: NodeJS.ProcessEnv, args: string[] = []): Promise<DesktopDriver> {
    const port = 4444 + Math.floor(Math.random() * 1000);
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
    const base = `http://127.0.0.1:${port}`;
    const end = Date.now() + 10_000;
    for (;;) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch {
        // not up yet
      }
      if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
      await new Promise((r) => setTimeout(r, 100));
    }
    const created = await fetch(`${base}/session`, {
      method: 'POST',
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: join(ROOT, 'build', 'ludra-app'), args: ['--automation', ...args] },
          },
        },
      }),
    }).then((r) => r.json());
    const session = created.value?.sessionId;
    if (!session) throw new Error(`no WebDriver session: ${JSON.stringify(created)}`);
    return new DesktopDriver(child, base, session);
  }

  async call(method: string, path: string, body?: unknown): Promise<any> {
    const r = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  navigate(url: string) {
    return this.call('POST', '/url', { url });
  }

  async find(css: string): Promise<string | null> {
    try {
      const el = await this.call('POST', '/element', { using: 'css selector', value: css });
      return Object.values(el)[0] as string;
    } catch {
      return null;
    }
  }

  async waitFor(css: string, ms = 30_000): Promise<string> {
    const end = Date.now() + ms;
    for (;;) {
      const el = await this.find(css);
      if (el) return el;
      if (Date.now() > end) throw new Error(`no ${css} within ${ms} ms`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  /** Clicks through the page itself: WebKitWebDriver refuses pointer clicks on a window that is not shown. */
  async clickCss(css: string): Promise<void> {
    await this.call('POST', '/execute/sync', { script: 'document.querySelector(arguments[0]).click();', args: [css] });
  }

  async texts(css: string): Promise<string[]> {
    const els: Array<Record<string, string>> = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return Promise.all(els.map((e) => this.call('GET', `/element/${Object.values(e)[0]}/text`)));
  }

  script(source: string): Promise<unknown> {
    return this.call('POST', '/execute/sync', { script: source, args: [] });
  }

  async quit(): Promise<void> {
    try {
      await fetch(`${this.base}/session/${this.session}`, { method: 'DELETE' });
    } finally {
      this.child.kill('SIGTERM');
    }
  }
}

/** Seconds on the monotonic clock, the one the engine's steady clock reads too. */
export const monotonic = () => Number(process.hrtime.bigint()) / 1e9;

/** The rate the sink's monitor is recorded at. */
export const MONITOR_RATE = 48000;

export interface MonitorRecording {
  /** The monotonic instant of the first sample. */
  origin: number;
  samples: Float32Array;
}

/**
 * Records the sink's monitor with parec, a recorder of our own beside the
 * engine, and places its samples on the monotonic clock: every chunk that
 * arrives bounds the instant of the first sample (the newest sample was
 * there no later than the chunk). The server hands out bursts, and after a
 * stall one that runs ahead of time, so the tightest bound of each 50 ms is
 * taken and the median of those kept.
 */
export function recordMonitor(server: SoundServer) {
  const rate = MONITOR_RATE;
  const child = spawn(
    'parec',
    ['-d', `${server.sink}.monitor`, '--raw', '--format=float32le', '--channels=1', `--rate=${rate}`, '--latency-msec=5'],
    { env: server.env, stdio: ['ignore', 'pipe', 'ignore'] },
  );
  const chunks: Buffer[] = [];
  let bytes = 0;
  const minima: Array<{ from: number; bound: number }> = [];
  child.stdout!.on('data', (chunk: Buffer) => {
    const now = monotonic();
    chunks.push(chunk);
    bytes += chunk.length;
    const bound = now - Math.floor(bytes / 4) / rate;
    const last = minima.at(-1);
    if (!last || now - last.from >= 0.05) minima.push({ from: now, bound });
    else last.bound = Math.min(last.bound, bound);
  });
  return {
    /** Whether the monitor has been heard for a while (0.3 s of samples). */
    flowing: () => bytes > rate * 4 * 0.3,
    /** Stops recording: the samples and the monotonic instant of the first. */
    async stop(): Promise<MonitorRecording> {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      const bounds = minima.map((m) => m.bound).sort((a, b) => a - b);
      const all = Buffer.concat(chunks);
      return {
        origin: bounds[Math.floor((bounds.length - 1) / 2)],
        samples: new Float32Array(all.buffer, all.byteOffset, Math.floor(all.length / 4)),
      };
    },
  };
}
