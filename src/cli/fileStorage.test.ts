// The learner store in a file that several programs share: nothing a writer
// did is lost to another writer, to a damaged file, to a missing folder or to
// a symbolic link.
import { spawn } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LearnerStore, STORE_KEY, type NewAttempt } from '../store/index.ts';
import { FileStorage } from './fileStorage.ts';
import { repoRoot } from './paths.ts';

let dir: string;
let count = 0;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'ludra-filestorage-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** A folder of its own for each test. */
function folder(): string {
  const path = join(dir, `case${count++}`);
  mkdirSync(path);
  return path;
}

const attempt = (exerciseId: string, score = 80): NewAttempt => ({
  exerciseId,
  startedAt: '2024-05-01T10:00:00.000Z',
  score,
  passed: score >= 75,
  verdicts: [],
});

/** The learner store as the file holds it. */
function storedStore(path: string) {
  return JSON.parse(JSON.parse(readFileSync(path, 'utf8'))[STORE_KEY]);
}

function run(args: string[]): Promise<{ status: number | null; stderr: string }> {
  return new Promise((done) => {
    const child = spawn(process.execPath, ['--import', 'tsx', ...args], { cwd: repoRoot });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('close', (status) => done({ status, stderr }));
  });
}

describe('several writers on one file', () => {
  it('keeps every attempt of four programs writing at once', async () => {
    const here = folder();
    const path = join(here, 'store.json');
    const script = join(here, 'writer.ts');
    // Each program keeps one store open for all its writes, as a tool or a window does.
    writeFileSync(
      script,
      `import { FileStorage } from ${JSON.stringify(join(repoRoot, 'src/cli/fileStorage.ts'))};
import { LearnerStore } from ${JSON.stringify(join(repoRoot, 'src/store/index.ts'))};
import { existsSync, writeFileSync } from 'node:fs';
const [path, who, times, ...all] = process.argv.slice(2);
const store = new LearnerStore(new FileStorage(path));
store.getStore();
// Everyone starts writing together, once all have loaded.
writeFileSync(path + '.ready-' + who, '');
const pause = new Int32Array(new SharedArrayBuffer(4));
while (!all.every((w) => existsSync(path + '.ready-' + w))) Atomics.wait(pause, 0, 0, 5);
for (let i = 0; i < Number(times); i++) {
  store.addAttempt({ exerciseId: who + '-' + i, startedAt: new Date().toISOString(), score: 80, passed: true, verdicts: [] });
  if (store.health?.().saveFailed) throw store.health().saveError;
}
`,
    );
    const writers = ['a', 'b', 'c', 'd'];
    const runs = await Promise.all(writers.map((who) => run([script, path, who, '25', ...writers])));
    for (const r of runs) expect(r).toEqual({ status: 0, stderr: '' });
    const attempts: { id: number; exerciseId: string }[] = storedStore(path).attempts;
    expect(attempts.map((a) => a.exerciseId).sort()).toEqual(
      writers.flatMap((who) => Array.from({ length: 25 }, (_, i) => `${who}-${i}`)).sort(),
    );
    expect(attempts.map((a) => a.id)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    expect(readdirSync(here).filter((f) => !f.includes('.ready-')).sort()).toEqual(['store.json', 'writer.ts']);
  });

  it('takes over a lock left by a program that died, or held longer than any write takes', async () => {
    const here = folder();
    const path = join(here, 'store.json');
    const gone = spawn(process.execPath, ['-e', '']);
    await new Promise((done) => gone.on('close', done));
    const old = new Date(Date.now() - 60_000);
    for (const [holder, touched] of [
      [`${gone.pid} ${hostname()}\n`, new Date()],
      [`${process.pid} elsewhere\n`, old],
    ] as const) {
      writeFileSync(`${path}.lock`, holder);
      utimesSync(`${path}.lock`, touched, touched);
      const store = new LearnerStore(new FileStorage(path, { lockWaitMs: 2_000 }));
      store.addAttempt(attempt('e1'));
      expect(store.health().saveFailed).toBe(false);
      expect(existsSync(`${path}.lock`)).toBe(false);
    }
    expect(storedStore(path).attempts).toHaveLength(2);
  });

  it('gives up after a bounded wait on a lock a live program holds, and says the save failed', () => {
    const path = join(folder(), 'store.json');
    const store = new LearnerStore(new FileStorage(path, { lockWaitMs: 50 }));
    store.getStore();
    writeFileSync(`${path}.lock`, `${process.pid} ${hostname()}\n`);
    store.addAttempt(attempt('e1'));
    expect(store.health()).toMatchObject({ saveFailed: true, saveError: expect.objectContaining({ message: expect.stringMatching(/lock/) }) });
    expect(existsSync(path)).toBe(false);
    rmSync(`${path}.lock`);
    // Released: the next save writes both changes.
    store.updateSettings({ refA4: 442 });
    expect(store.health().saveFailed).toBe(false);
    expect(storedStore(path)).toMatchObject({ attempts: [{ exerciseId: 'e1' }], settings: { refA4: 442 } });
  });
});

describe('what the file holds', () => {
  it('writes through a symbolic link to its target, the link staying a link', () => {
    const here = folder();
    mkdirSync(join(here, 'real'));
    const target = join(here, 'real', 'store.json');
    writeFileSync(target, JSON.stringify({ [STORE_KEY]: JSON.stringify({ attempts: [{ id: 1, exerciseId: 'e0', score: 60 }] }) }));
    symlinkSync(join('real', 'store.json'), join(here, 'link.json'));
    // A link whose target does not exist yet makes the target.
    symlinkSync(join('real', 'later.json'), join(here, 'dangling.json'));

    for (const [link, file] of [
      ['link.json', target],
      ['dangling.json', join(here, 'real', 'later.json')],
    ]) {
      new LearnerStore(new FileStorage(join(here, link))).addAttempt(attempt('e1'));
      expect(lstatSync(join(here, link)).isSymbolicLink()).toBe(true);
      expect(storedStore(file).attempts.at(-1).exerciseId).toBe('e1');
    }
    expect(storedStore(target).attempts.map((a: { id: number }) => a.id)).toEqual([1, 2]);
    expect(readdirSync(join(here, 'real')).sort()).toEqual(['later.json', 'store.json']);
  });

  it('writes back the keys of other programs as they were, whatever their values', () => {
    const path = join(folder(), 'store.json');
    const others = { 'other.program': { list: [1, { a: null }] }, count: 3, flag: true, none: null, text: 'kept' };
    writeFileSync(path, JSON.stringify({ ...others, [STORE_KEY]: JSON.stringify({ settings: { refA4: 441 } }) }));
    const store = new LearnerStore(new FileStorage(path));
    store.addAttempt(attempt('e1'));
    const file = JSON.parse(readFileSync(path, 'utf8'));
    expect(file).toEqual({ ...others, [STORE_KEY]: expect.any(String) });
    expect(storedStore(path).settings.refA4).toBe(441);
    // Read as Web Storage reads: text.
    expect(new FileStorage(path).getItem('count')).toBe('3');
  });

  it.each([
    ['a file that is not JSON', 'this is not JSON', true],
    ['a file that is a JSON list', '[1, 2, 3]', true],
    ['a truncated store value', JSON.stringify({ [STORE_KEY]: '{"attempts":[{"id":1,"exerciseId":"e0","sco', other: 'x' }), false],
  ])('keeps %s beside it, as it was, and starts a new store', (_, damaged, wholeFile) => {
    const here = folder();
    const path = join(here, 'store.json');
    writeFileSync(path, damaged);
    const storage = new FileStorage(path);
    const store = new LearnerStore(storage);
    store.getStore();
    const aside = storage.keptAside ?? store.health().keptAside;
    expect(aside).toMatch(/store\.json\.damaged-[0-9a-f]{8}$/);
    // Opened again before anything is saved: no second copy.
    new LearnerStore(new FileStorage(path)).getStore();
    expect(readdirSync(here).filter((f) => f.includes('damaged'))).toEqual([basename(aside!)]);

    store.addAttempt(attempt('e1'));
    expect(store.health().saveFailed).toBe(false);
    expect(readFileSync(aside!, 'utf8')).toBe(damaged);
    expect(storedStore(path).attempts.map((a: { exerciseId: string }) => a.exerciseId)).toEqual(['e1']);
    if (!wholeFile) expect(JSON.parse(readFileSync(path, 'utf8')).other).toBe('x');
  });

  it('says a save failed when the folder is missing, and makes nothing', () => {
    const path = join(dir, 'no-such-folder', 'store.json');
    const store = new LearnerStore(new FileStorage(path));
    store.addAttempt(attempt('e1'));
    expect(store.health().saveFailed).toBe(true);
    expect(existsSync(join(dir, 'no-such-folder'))).toBe(false);
  });
});
