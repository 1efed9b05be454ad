import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildTake, instantiateAnalysis } from '../engine/analysisModule.ts';
import { UsageError, analyzeMain, parseAnalyzeArgs } from './analyzeCommand.ts';
import { EngineError, analyseWithNative, parseEventLine } from './engines.ts';
import { dataBody, expectSameEvents, floatWav, fmtChunk, pluckedAndSung, requireBuilt, riff } from './fixtures.ts';
import { repoRoot } from './paths.ts';

describe('analyze arguments', () => {
  it.each([
    [['take.wav'], { file: 'take.wav', take: false, rate: 48000, engine: 'native' }],
    [['--take'], { take: true, rate: 48000, engine: 'native' }],
    [['--take', '--rate', '44100', '--engine', 'wasm'], { take: true, rate: 44100, engine: 'wasm' }],
    [['--engine=wasm', '--take', '--rate=22050'], { take: true, rate: 22050, engine: 'wasm' }],
    [
      ['--profile', '80,700.5,-1e1,2', 'a.wav'],
      { file: 'a.wav', profile: { minHz: 80, maxHz: 700.5, onsetFloor: -10, onsetSensitivity: 2 } },
    ],
    [['--', '--odd-name.wav'], { file: '--odd-name.wav', take: false }],
  ])('%j', (argv, want) => {
    expect(parseAnalyzeArgs(argv)).toMatchObject(want);
  });

  it.each([
    [[], /give a WAV file or --take/],
    [['a.wav', 'b.wav'], /one WAV file/],
    [['a.wav', '--take'], /not both/],
    [['a.wav', '--rate', '44100'], /--rate applies only to --take/],
    [['--take', '--rate'], /--rate needs a value/],
    [['--take', '--rate', 'fast'], /--rate must be/],
    [['--take', '--rate', '44100.5'], /--rate must be/],
    [['--take', '--rate', '0'], /--rate must be/],
    [['--take', '--engine', 'gpu'], /--engine must be native or wasm/],
    [['--take', '--verbose'], /unknown option --verbose/],
    [['--take', '--profile', '1,2,3'], /--profile must be four finite numbers/],
    [['--take', '--profile', '1,2,3,4,5'], /--profile must be four finite numbers/],
    [['--take', '--profile', '1,,3,4'], /--profile must be four finite numbers/],
    [['--take', '--profile', '55,1200,40,abc'], /--profile must be four finite numbers/],
    [['--take', '--profile', '55,Infinity,40,1.6'], /--profile must be four finite numbers/],
    [['--take', '--profile', '55,NaN,40,1.6'], /--profile must be four finite numbers/],
  ])('refuses %j', (argv, message) => {
    expect(() => parseAnalyzeArgs(argv)).toThrow(UsageError);
    expect(() => parseAnalyzeArgs(argv)).toThrow(message);
  });
});

describe('native tool failures become one-line engine errors', () => {
  it.each([
    ['a missing tool', '/nonexistent/ludra-analysis-pipe', /native analysis tool not found/],
    ['a tool that fails', '/bin/false', /native analysis tool failed/],
    ['a tool that prints something else', '/bin/echo', /unreadable line: --rate 48000 --take/],
  ])('%s', async (_name, tool, message) => {
    const run = analyseWithNative({ take: true, sampleRate: 48000 }, {}, tool);
    await expect(run).rejects.toThrow(EngineError);
    await expect(run).rejects.toThrow(message);
  });

  it.each([
    '{"kind":"pitch","t":1,"f0":"220","conf":1,"rms":0}',
    '{"kind":"pitch","t":1,"conf":1,"rms":0}',
    '{"kind":"onset","t":1}',
    '{"kind":"chord","t":1,"strength":2}',
    '{"kind":"onset","t":nan,"strength":2}',
  ])('refuses the line %s', (line) => {
    expect(() => parseEventLine(line)).toThrow(EngineError);
  });
});

interface Run {
  status: number | null;
  stdout: string;
  stderr: string;
}

/** Runs `ludra analyze` as the launcher does. */
function analyze(...args: string[]): Promise<Run> {
  return new Promise((resolve, reject) => {
    // The kill is only a guard, so that a tool that waits for ever fails the test instead of hanging it.
    const child = spawn(process.execPath, ['--import', 'tsx', 'src/cli/analyze.ts', ...args], { cwd: repoRoot, timeout: 60_000 });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (b: Buffer) => (stdout += b.toString()));
    child.stderr.on('data', (b: Buffer) => (stderr += b.toString()));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

const lines = (text: string) => text.split('\n').filter((l) => l !== '');

describe('ludra analyze end to end', () => {
  let dir: string;
  let wasm: Uint8Array<ArrayBuffer>;

  beforeAll(() => {
    wasm = requireBuilt().wasm;
    dir = mkdtempSync(join(tmpdir(), 'ludra-analyze-'));
    writeFileSync(join(dir, 'notes.txt'), 'these are not samples\n');
    const eightBit = riff([fmtChunk({ tag: 1, channels: 1, sampleRate: 8000, bits: 8 }), { id: 'data', body: new Uint8Array(64).fill(128) }]);
    writeFileSync(join(dir, 'eight-bit.wav'), eightBit);
  });

  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it.each([
    ['a missing file', () => [join(dir, 'absent.wav')], 1, /^analyze: cannot read .*absent\.wav: no such file$/],
    ['a text file', () => [join(dir, 'notes.txt')], 1, /^analyze: .*notes\.txt: not a RIFF\/WAVE file$/],
    ['an 8-bit WAV', () => [join(dir, 'eight-bit.wav'), '--engine', 'wasm'], 1, /^analyze: .*eight-bit\.wav: unsupported WAV encoding: 8-bit PCM/],
    ['no arguments', () => [], 2, /^analyze: give a WAV file or --take \(usage: /],
    ['a malformed profile', () => ['--take', '--profile', '55,1200,40'], 2, /^analyze: --profile must be four finite numbers/],
  ])('%s: one line on stderr, nothing on stdout, a failing exit', async (_name, args, status, message) => {
    const run = await analyze(...args());
    expect(run.status).toBe(status);
    expect(run.stdout).toBe('');
    expect(lines(run.stderr)).toHaveLength(1);
    expect(run.stderr.trimEnd()).toMatch(message);
  });

  it('refuses what is not a regular file at once, in one line, before reading it', async () => {
    const fifo = join(dir, 'pipe.wav');
    expect(spawnSync('mkfifo', [fifo]).status).toBe(0);
    const socketPath = join(dir, 'socket.wav');
    const server = createServer().listen(socketPath);
    await once(server, 'listening');
    try {
      const cases: [string, string, string][] = [
        [fifo, 'native', 'a named pipe'],
        ['/dev/zero', 'native', 'a character device'],
        ['/dev/zero', 'wasm', 'a character device'],
        [dir, 'wasm', 'a directory'],
        [socketPath, 'wasm', 'a socket'],
      ];
      const runs = await Promise.all(cases.map(([path, engine]) => analyze(path, '--engine', engine)));
      runs.forEach((run, i) => {
        const [path, , kind] = cases[i]!;
        expect(run.stdout).toBe('');
        expect(run.stderr).toBe(`analyze: cannot read ${path}: ${kind}, not a regular file\n`);
        expect(run.status).toBe(1);
      });
    } finally {
      server.close();
    }
  });

  it('prints the same events from both engines, in the same form', async () => {
    const [native, viaWasm] = await Promise.all([analyze('--take', '--engine', 'native'), analyze('--take', '--engine', 'wasm')]);
    expect(native.stderr).toBe('');
    expect(viaWasm.stderr).toBe('');
    expect(native.status).toBe(0);
    expect(viaWasm.status).toBe(0);
    const a = lines(native.stdout);
    const b = lines(viaWasm.stdout);
    expect(a.length).toBeGreaterThan(300);
    // Same keys in the same order on every line, then the same values.
    const shape = (l: string) => Object.keys(JSON.parse(l)).join(',');
    expect(a.map(shape)).toEqual(b.map(shape));
    expect(new Set(a.map(shape))).toEqual(new Set(['kind,t,f0,conf,rms', 'kind,t,strength']));
    expectSameEvents(a.map(parseEventLine), b.map(parseEventLine));
  });

  it('reads a WAV of the take into exactly the events of --take, with either engine', async () => {
    // Both lines build the take bit for bit alike, so a float WAV of it must analyse exactly as --take.
    const rate = 44100;
    const file = join(dir, 'take-44100.wav');
    writeFileSync(file, floatWav(buildTake(await instantiateAnalysis(wasm), rate), rate));
    for (const engine of ['wasm', 'native']) {
      const [fromFile, fromTake] = await Promise.all([
        analyze(file, '--engine', engine, '--profile', '70,900,20,1.8'),
        analyze('--take', '--rate', String(rate), '--engine', engine, '--profile', '70,900,20,1.8'),
      ]);
      expect(fromFile.status).toBe(0);
      expect(fromFile.stdout.length).toBeGreaterThan(1000);
      expect(fromFile.stdout).toBe(fromTake.stdout);
    }
  });

  it('analyses the first channel of a stereo 16-bit file', async () => {
    // Left: a 220 Hz tone; right: silence. Reading the wrong channel gives no voiced frame.
    const rate = 22050;
    const left = Array.from({ length: rate }, (_, i) => Math.round(12000 * Math.sin((2 * Math.PI * 220 * i) / rate)));
    const file = join(dir, 'stereo.wav');
    writeFileSync(file, riff([fmtChunk({ tag: 1, channels: 2, sampleRate: rate, bits: 16 }), { id: 'data', body: dataBody('pcm16', [left, left.map(() => 0)]) }]));
    const run = await analyze(file, '--engine', 'wasm');
    expect(run.status).toBe(0);
    const voiced = lines(run.stdout)
      .map(parseEventLine)
      .filter((e) => e.kind === 'pitch' && e.f0 !== null && e.conf > 0.9);
    expect(voiced.length).toBeGreaterThan(10);
    for (const e of voiced) expect(e.kind === 'pitch' && Math.abs(e.f0! - 220)).toBeLessThan(2);
  });
});

describe('both engines accept and refuse odd input alike', () => {
  let dir: string;
  beforeAll(() => {
    requireBuilt();
    dir = mkdtempSync(join(tmpdir(), 'ludra-odd-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  /** Plucked notes and a sung tone at 16000 Hz with `bad` written over ten samples a second in. */
  function spoilt(name: string, bad: number, sampleRate = 16000): string {
    const samples = pluckedAndSung(16000);
    samples.fill(bad, 16000, 16010);
    const path = join(dir, `${name}.wav`);
    writeFileSync(path, floatWav(samples, sampleRate));
    return path;
  }

  async function inProcess(argv: string[]) {
    let out = '';
    const err: string[] = [];
    const status = await analyzeMain(argv, (t) => (out += t), (l) => err.push(l));
    return { status, out, err };
  }

  // What each input must give: events (with the rms of the spoilt windows as null), or one refusal.
  const cases: [string, () => string[], 'null rms' | 'events' | RegExp][] = [
    ['NaN samples', () => [spoilt('nan', NaN)], 'null rms'],
    ['+Inf samples', () => [spoilt('inf', Infinity)], 'null rms'],
    ['-Inf samples', () => [spoilt('minus-inf', -Infinity)], 'null rms'],
    ['1e30 samples, whose squares overflow', () => [spoilt('huge', 1e30)], 'null rms'],
    ['a rate of 1 Hz', () => [spoilt('one-hertz', 0, 1)], 'events'],
    ['a rate of 10 MHz', () => [spoilt('ten-megahertz', 0, 10_000_000)], 'events'],
    ['a rate above 10 MHz', () => [spoilt('fast', 0, 10_000_001)], /sample rate of 10000001 Hz is more than the analysis takes \(at most 10000000\)$/],
    ['a profile beyond 32-bit floats', () => ['--take', '--profile', '1e40,1200,40,1.6'], /^analyze: --profile must be four finite numbers/],
    ['a floor beyond 32-bit floats', () => ['--take', '--profile', '55,1200,-4e38,1.6'], /^analyze: --profile must be four finite numbers/],
    ['a profile at the edge of 32-bit floats', () => ['--take', '--profile', '55,3.4e38,-3.4e38,1e-45'], 'events'],
    ['a profile in hexadecimal', () => ['--take', '--profile', '0x37,1200,40,1.6'], /^analyze: --profile must be four finite numbers/],
    ['a rate in hexadecimal', () => ['--take', '--rate', '0xbb80'], /^analyze: --rate must be a whole number/],
  ];

  it.each(cases)('%s', async (_name, argv, want) => {
    const args = argv();
    const [native, wasm] = await Promise.all([inProcess([...args, '--engine', 'native']), inProcess([...args, '--engine', 'wasm'])]);
    expect(native).toEqual(wasm);
    if (typeof want === 'string') {
      expect(native.err).toEqual([]);
      expect(native.status).toBe(0);
      expect(native.out).not.toBe('');
      if (want === 'null rms') {
        const events = lines(native.out).map(parseEventLine);
        const spoilt = events.filter((e) => e.kind === 'pitch' && Number.isNaN(e.rms));
        // The windows holding the bad samples are unvoiced; the attacks after them are still heard.
        expect(spoilt.length).toBeGreaterThan(0);
        expect(spoilt.every((e) => e.kind === 'pitch' && e.f0 === null && Math.abs(e.t - 1) < 0.2)).toBe(true);
        expect(events.filter((e) => e.kind === 'onset' && e.t > 1.2).length).toBeGreaterThan(5);
      }
    } else {
      expect(native.out).toBe('');
      expect(native.err).toHaveLength(1);
      expect(native.err[0]).toMatch(want);
      expect(native.status).not.toBe(0);
    }
  });
});
