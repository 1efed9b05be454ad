// The whole path on real sound: FluidSynth renders of real instrument samples
// go through the browser line's analysis, the segmentation and the grading, and
// the verdict must be the one a teacher would give.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { text } from '../messages/index.ts';
import { PROGRAM, renderNotes, type RenderedNote } from '../testaudio/render.ts';
import { gradeMain } from './gradeCommand.ts';
import { floatWav, requireBuilt } from './fixtures.ts';
import { repoRoot } from './paths.ts';

let dir: string;
beforeAll(() => {
  requireBuilt();
  dir = mkdtempSync(join(tmpdir(), 'ludra-grade-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

interface Run {
  status: number;
  out: string;
  err: string[];
}

async function grade(...argv: string[]): Promise<Run> {
  let out = '';
  const err: string[] = [];
  const status = await gradeMain(argv, (t) => (out += t), (l) => err.push(l));
  return { status, out, err };
}

let counter = 0;
/** C major from C3 on the oud, played right: the notes of u0-e8-play-do-major. */
let doMajor: string | undefined;
const doMajorTake = () => (doMajor ??= take(PROGRAM.oud, line([48, 50, 52, 53, 55, 57, 59, 60], 0.5)));

function take(program: number, notes: RenderedNote[], tail = 0.4): string {
  const { sampleRate, samples } = renderNotes(notes, { program, tail });
  const path = join(dir, `take${counter++}.wav`);
  writeFileSync(path, floatWav(samples, sampleRate));
  return path;
}

/** Notes one after another from `start`, each `dur` long with `gap` between them. */
function line(midis: Array<number | [number, number]>, dur: number, gap = 0.05, start = 0.3): RenderedNote[] {
  return midis.map((m, i) => {
    const [midi, quarterTones] = Array.isArray(m) ? m : [m, 0];
    return { midi, quarterTones, start: start + i * (dur + gap), duration: dur };
  });
}

// C3 D3 E half-flat 3 F3: the opening of rast on the oud's lower courses.
const RAST = 'C3 D3 Ed3 F3';
const RAST_MIDI: Array<number | [number, number]> = [48, 50, [51, 1], 53];

async function graded(...argv: string[]) {
  const run = await grade(...argv);
  expect(run.err).toEqual([]);
  expect(run.status).toBe(0);
  return JSON.parse(run.out);
}

describe('grading recordings', () => {
  it('an oud line played right passes with every note matched', async () => {
    const g = await graded('--notes', RAST, take(PROGRAM.oud, line(RAST_MIDI, 0.6)));
    expect(g.instrument).toBe('oud');
    expect(g.measured).toBe(true);
    expect(g.result.verdicts.map((v: { outcome: string }) => v.outcome)).toEqual(['matched', 'matched', 'matched', 'matched']);
    expect(g.result.extras).toEqual([]);
    expect(g.result.score).toBeGreaterThanOrEqual(90);
    expect(g.result.passed).toBe(true);
    expect(g.result.weakest).toBeNull();
    expect(g.freePlay).toBe(false);
  });

  it('sikah played as E natural is a quarter-tone confusion, named as such', async () => {
    const wrong = [...RAST_MIDI];
    wrong[2] = 52; // E3 instead of E half-flat 3
    const g = await graded('--notes', RAST, take(PROGRAM.oud, line(wrong, 0.6)));
    const v = g.result.verdicts;
    expect(v.map((x: { outcome: string }) => x.outcome)).toEqual(['matched', 'matched', 'wrong', 'matched']);
    expect(v[2].messageAr).toBe(
      // The oud's E3 is written, and so named, E4: bousalik.
      'عزفت مي (بوسليك) بدل مي نصف بيمول (سيكاه)؛ الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    );
    expect(g.result.weakest.index).toBe(2);
    expect(g.result.headlineAr).not.toContain('بلا خطأ');
  });

  it('repeated notes on a plucked instrument are told apart by their attacks', async () => {
    const g = await graded('--notes', 'C3 C3 D3 D3', take(PROGRAM.oud, line([48, 48, 50, 50], 0.45, 0)));
    expect(g.played).toHaveLength(4);
    expect(g.result.verdicts.every((v: { outcome: string }) => v.outcome === 'matched')).toBe(true);
  });

  it('of two attempts in one take, the better is graded', async () => {
    const first = line([48, 52, 55, 57], 0.5); // C3 E3 G3 A3: two of four wrong
    // The second starts after more than 2.5 s of silence (the last plucked
    // note of the first rings on past its end).
    const second = line(RAST_MIDI, 0.5, 0.05, 6.0);
    const g = await graded('--notes', RAST, take(PROGRAM.oud, [...first, ...second]));
    expect(g.attempts).toBe(2);
    expect(g.chosen).toBe(2);
    expect(g.result.passed).toBe(true);
  });

  it('a sung line with vibrato is smoothed into its notes (the voice is not yet measured)', async () => {
    const sung = line([57, 59, 60], 0.9, 0.15).map((n) => ({ ...n, vibrato: { cents: 25, hz: 5.5 } }));
    const g = await graded('--notes', 'A3 B3 C4', '--instrument', 'voice', take(PROGRAM.voice, sung));
    expect(g.instrument).toBe('voice');
    expect(g.measured).toBe(false);
    expect(g.result.verdicts.map((v: { outcome: string }) => v.outcome)).toEqual(['matched', 'matched', 'matched']);
    for (const v of g.result.verdicts) expect(Math.abs(v.centsError)).toBeLessThan(15);
  });

  it('against 60 bpm, a note a sixth of a second late is told it dragged', async () => {
    // Two count-in bars (8 s), then a note per beat; the third comes 160 ms late.
    const notes = line([48, 50, 53, 55], 0.8, 0.2, 8.0);
    notes[2] = { ...notes[2], start: notes[2].start + 0.16 };
    const g = await graded('--notes', 'C3 D3 F3 G3', '--bpm', '60', take(PROGRAM.oud, notes));
    const v = g.result.verdicts;
    // A note is heard a few tens of milliseconds after its attack (the first
    // confident window is centred inside the note), so on-time notes may read
    // "good"; only the late one is told to review.
    expect(v.map((x: { timingGrade: string }) => x.timingGrade === 'review')).toEqual([false, false, true, false]);
    expect(v[2].timingError).toBeGreaterThan(0.12);
    expect(v[2].messageAr).toContain('تأخّرت عن الضربة');
    expect(v.map((x: { outcome: string }) => x.outcome)).toEqual(['matched', 'matched', 'matched', 'matched']);
    expect(g.chosen).toBeNull();
  });

  it('a silent take is not graded', async () => {
    const path = join(dir, 'silence.wav');
    writeFileSync(path, floatWav(new Float32Array(48000), 48000));
    const g = await graded('--notes', RAST, path);
    expect(g.result).toBeNull();
    expect(g.played).toEqual([]);
    expect(g.messageAr).toBe('لم أسمع شيئاً في هذه المحاولة، فلم أحتسب لها نتيجة. تأكّد من الميكروفون ثم ابدأ من جديد.');
  });

  it('grades an exercise of the curriculum and stores the attempt in a learner store file', async () => {
    // u0-e8-play-do-major: C major from C3 on the oud, pass score 75.
    const path = take(PROGRAM.oud, line([48, 50, 52, 53, 55, 57, 59, 60], 0.5));
    const store = join(dir, 'store.json');
    const first = await graded('--exercise', 'u0-e8-play-do-major', '--store', store, path);
    expect(first.result.verdicts).toHaveLength(8);
    expect(first.result.passed).toBe(true);
    expect(first.stored).toBe(1);
    const second = await graded('--exercise', 'u0-e8-play-do-major', '--store', store, path);
    expect(second.stored).toBe(2);
    const saved = JSON.parse(JSON.parse(readFileSync(store, 'utf8'))['tavlo/v1']);
    expect(saved.attempts.map((a: { exerciseId: string; instrumentId: string }) => [a.exerciseId, a.instrumentId])).toEqual([
      ['u0-e8-play-do-major', 'oud'],
      ['u0-e8-play-do-major', 'oud'],
    ]);
    expect(saved.attempts[0].verdicts[0]).toEqual({ qIndex: 96, centsError: expect.any(Number), outcome: 'matched' });
  });

  it('keeps the timed exercise on its own metronome: two beats a note at 60 bpm after the count-in', async () => {
    const path = take(PROGRAM.oud, line([48, 50, 52, 53, 55, 57, 59, 60], 1.8, 0.2, 8.0));
    const g = await graded('--exercise', 'u0-e10-play-do-major-metronome', path);
    expect(g.result.verdicts.map((v: { timingGrade: string | null }) => v.timingGrade === null || v.timingGrade === 'review')).toEqual(
      Array(8).fill(false),
    );
    expect(g.result.passed).toBe(true);
  });

  it('does not store a result of an instrument whose detection is not measured', async () => {
    const store = join(dir, 'qanun-store.json');
    const path = take(PROGRAM.qanun, line([60, 62, 64, 65, 67, 69, 71, 72], 0.5));
    const g = await graded('--exercise', 'u0-e8q-play-course-ladder', '--store', store, path);
    expect(g.instrument).toBe('qanun');
    expect(g.measured).toBe(false);
    expect(g.result).not.toBeNull();
    expect(g.stored).toBeNull();
  });

  it.each([
    ['a file that is not JSON', 'this is not JSON'],
    ['a truncated store', JSON.stringify({ 'tavlo/v1': '{"attempts":[{"id":1,"exerciseId":"u0-e8-play-do-major","score":90,"pas' })],
  ])('keeps %s aside untouched, says where in one line, and stores the attempt in a new store', async (_, damaged) => {
    const store = join(dir, `damaged-${counter++}.json`);
    writeFileSync(store, damaged);
    const run = await grade('--exercise', 'u0-e8-play-do-major', '--store', store, doMajorTake());
    expect(run.status).toBe(0);
    expect(JSON.parse(run.out).stored).toBe(1);
    expect(run.err).toHaveLength(1);
    const aside = /(\S+\.damaged-[0-9a-f]{8})/u.exec(run.err[0])![1];
    expect(run.err[0]).toBe(`grade: ${text('storage.tool.keptAside', { path: store, aside })}`);
    expect(readFileSync(aside, 'utf8')).toBe(damaged);
  });

  it('fails in one line, printing nothing stored, when the store cannot be written', async () => {
    const store = join(dir, 'no-such-folder', 'store.json');
    const run = await grade('--exercise', 'u0-e8-play-do-major', '--store', store, doMajorTake());
    expect(run.status).toBe(1);
    expect(run.out).toBe('');
    expect(run.err).toEqual([`grade: ${text('storage.tool.saveFailed', { path: store, reason: 'no such file' })}`]);
  });

  it('keeps every attempt of graders running at once on one store', async () => {
    const store = join(dir, 'shared-store.json');
    const path = doMajorTake();
    const gradeOnce = () =>
      new Promise<{ status: number | null; stderr: string }>((done) => {
        const child = spawn('node', ['--import', 'tsx', 'src/cli/grade.ts', '--exercise', 'u0-e8-play-do-major', '--store', store, path], {
          cwd: repoRoot,
        });
        let stderr = '';
        child.stderr.on('data', (chunk) => (stderr += chunk));
        child.on('close', (status) => done({ status, stderr }));
      });
    expect(await gradeOnce()).toEqual({ status: 0, stderr: '' });
    const runs = await Promise.all([gradeOnce(), gradeOnce(), gradeOnce(), gradeOnce()]);
    for (const run of runs) expect(run).toEqual({ status: 0, stderr: '' });
    const saved = JSON.parse(JSON.parse(readFileSync(store, 'utf8'))['tavlo/v1']);
    expect(saved.attempts.map((a: { id: number }) => a.id)).toEqual([1, 2, 3, 4, 5]);
  });

  it.each([
    ['an unknown exercise', ['--exercise', 'u9-nothing', 'x.wav'], 2, 'grade: لم أجد هذا التمرين: u9-nothing'],
    ['an exercise that is not played', ['--exercise', 'u0-e4-write-re-major', 'x.wav'], 2, /only play exercises/],
    ['an exercise for another instrument', ['--exercise', 'u0-e8v-play-do-major', '--instrument', 'oud', 'x.wav'], 2, /not an exercise for oud/],
    ['both notes and an exercise', ['--exercise', 'u0-e8-play-do-major', '--notes', 'C3', 'x.wav'], 2, /not both/],
    ['an unreadable note', ['--notes', 'C3 H4', 'x.wav'], 2, 'grade: تعذّر تحليل اسم النغمة: "H4"'],
    ['an unknown instrument', ['--notes', 'C3', '--instrument', 'banjo', 'x.wav'], 2, /^grade: unknown instrument 'banjo'/],
    ['no notes', ['x.wav'], 2, 'grade: give --notes or --exercise'],
    ['a reference out of range', ['--notes', 'C3', '--ref', '500', 'x.wav'], 2, /^grade: --ref must be/],
    ['a reference written in hexadecimal', ['--notes', 'C3', '--ref', '0x1b0', 'x.wav'], 2, /^grade: --ref must be a number from 415 to 465, not '0x1b0'$/],
    ['a note far above the grid', ['--notes', 'C3 C99', 'x.wav'], 2, /^grade: تعذّر تحليل اسم النغمة: "C99"/],
    ['a note far below the grid', ['--notes', 'C-5 C3', 'x.wav'], 2, /^grade: تعذّر تحليل اسم النغمة: "C-5"/],
    ['a directory for a file', ['--notes', 'C3', '/tmp'], 1, 'grade: cannot read /tmp: a directory, not a regular file'],
    ['a missing file', ['--notes', 'C3', '/nonexistent/take.wav'], 1, 'grade: cannot read /nonexistent/take.wav: no such file'],
  ])('%s is refused in one line', async (_name, argv, status, message) => {
    const run = await grade(...(argv as string[]));
    expect(run.status).toBe(status);
    expect(run.out).toBe('');
    expect(run.err).toHaveLength(1);
    if (typeof message === 'string') expect(run.err[0]).toBe(message);
    else expect(run.err[0]).toMatch(message);
  });

  it('runs as a command and prints one JSON object', () => {
    const path = take(PROGRAM.oud, line(RAST_MIDI, 0.5));
    const run = spawnSync('node', ['--import', 'tsx', 'src/cli/grade.ts', '--notes', RAST, path], {
      cwd: repoRoot,
      encoding: 'utf8',
    });
    expect(run.stderr).toBe('');
    expect(run.status).toBe(0);
    const lines = run.stdout.trim().split('\n');
    expect(lines).toHaveLength(1);
    expect(Object.keys(JSON.parse(lines[0]))).toEqual(['instrument', 'measured', 'played', 'chosen', 'attempts', 'freePlay', 'result']);
  });
});
