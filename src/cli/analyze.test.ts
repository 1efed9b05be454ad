import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildTake, instantiateAnalysis } from '../engine/analysisModule.ts';
import { UsageError, parseAnalyzeArgs } from './analyzeCommand.ts';
import { EngineError, analyseWithNative, parseEventLine } from './engines.ts';
import { dataBody, expectSameEvents, floatWav, fmtChunk, requireBuilt, riff } from './fixtures.ts';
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
    const child = spawn(process.execPath, ['--import', 'tsx', 'src/cli/analyze.ts', ...args], { cwd: repoRoot });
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
