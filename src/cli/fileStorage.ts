// A key-value storage kept in a JSON file, so that the command-line tools can
// use the same learner store as the interface does with Web Storage.
//
// Several programs may use one file at once. Each read-modify-write holds a
// lock file beside the store, created exclusively (Node has no flock), and
// reads the file afresh under it. Each write replaces the file through a
// temporary file and a rename in the same folder, so a crash never leaves
// half a file behind. A store path that is a symbolic link is written through
// to its target. Keys of other programs are written back as they were.
import {
  closeSync,
  existsSync,
  fsyncSync,
  linkSync,
  lstatSync,
  openSync,
  readFileSync,
  readlinkSync,
  renameSync,
  statSync,
  unlinkSync,
  writeFileSync,
  writeSync,
} from 'node:fs';
import { hostname } from 'node:os';
import { dirname, resolve } from 'node:path';
import { text as message } from '../messages/index.ts';
import { LearnerStore, STORE_KEY, textFingerprint, type KeyValueStorage } from '../store/index.ts';
import { describeFsError, FileError } from './common.ts';

export interface FileStorageOptions {
  /** How long a writer waits for another writer's lock before giving up, in ms. */
  lockWaitMs?: number;
  /** A lock this old is taken for one left behind by a program that died, in ms. */
  staleLockMs?: number;
}

/** Writers hold the lock for a read and a write of one file: milliseconds. */
const LOCK_WAIT_MS = 10_000;
const STALE_LOCK_MS = 5_000;
const MAX_LINK_HOPS = 40;

export class FileStorage implements KeyValueStorage {
  /** The file's keys as last read; values other programs stored as other JSON are kept as they are. */
  private values: Record<string, unknown> = {};
  /** The file's text as last read, for keeping it aside. */
  private text: string | null = null;
  private depth = 0;
  /** Where a file that was no storage file at all was moved, untouched; null when none was. */
  keptAside: string | null = null;

  constructor(
    private readonly path: string,
    private readonly options: FileStorageOptions = {},
  ) {}

  getItem(key: string): string | null {
    if (this.depth === 0) this.read(false);
    if (!Object.prototype.hasOwnProperty.call(this.values, key)) return null;
    const value = this.values[key];
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  setItem(key: string, value: string): void {
    this.exclusive(() => {
      this.values = { ...this.values, [key]: String(value) };
      this.flush();
    });
  }

  removeItem(key: string): void {
    this.exclusive(() => {
      if (!Object.prototype.hasOwnProperty.call(this.values, key)) return;
      const { [key]: _gone, ...rest } = this.values;
      this.values = rest;
      this.flush();
    });
  }

  /** Runs `work` holding the lock, with the values read afresh; nested calls share the outer hold. */
  exclusive<T>(work: () => T): T {
    if (this.depth > 0) return work();
    const lock = this.acquire(`${this.target()}.lock`);
    this.depth++;
    try {
      this.read(true);
      return work();
    } finally {
      this.depth--;
      release(lock);
    }
  }

  /**
   * A value that cannot be read: the whole file, as it is now, is copied
   * beside it, named after what it holds (the same text kept twice makes one
   * copy). Returns the copy's path.
   */
  keepAside(_key: string, _value: string): string {
    const target = this.target();
    const text = this.depth > 0 ? this.text : readOrNull(target);
    if (text === null) throw new Error(`${target}: nothing to keep aside`);
    const aside = asideName(target, text);
    if (!existsSync(aside)) writeFileSync(aside, text, { flag: 'wx' });
    return aside;
  }

  /** The file the path names, through any symbolic links (which may point at a file yet to be made). */
  private target(): string {
    let path = resolve(this.path);
    for (let hops = 0; hops < MAX_LINK_HOPS; hops++) {
      let link: string;
      try {
        if (!lstatSync(path).isSymbolicLink()) return path;
        link = readlinkSync(path);
      } catch (e) {
        if (errorCode(e) === 'ENOENT') return path;
        throw e;
      }
      path = resolve(dirname(path), link);
    }
    throw new Error(`${this.path}: too many symbolic links`);
  }

  /**
   * Reads the file. One that is not a storage file at all is never written
   * over: under the lock it is moved aside, and the storage starts empty.
   */
  private read(locked: boolean): void {
    const target = this.target();
    const text = readOrNull(target);
    this.text = text;
    this.values = {};
    if (text === null || text.trim() === '') return;
    const parsed = parseObject(text);
    if (parsed !== null) {
      this.values = parsed;
      return;
    }
    if (!locked) return;
    const aside = asideName(target, text);
    renameSync(target, aside);
    this.text = null;
    this.keptAside = aside;
  }

  private flush(): void {
    const target = this.target();
    const temporary = `${target}.tmp-${process.pid}-${Math.random().toString(36).slice(2, 10)}`;
    let mode = 0o666;
    try {
      mode = statSync(target).mode & 0o777;
    } catch {
      // A new file: the usual mode, less the umask.
    }
    const text = JSON.stringify(this.values, null, 2) + '\n';
    try {
      const fd = openSync(temporary, 'wx', mode);
      try {
        writeSync(fd, text);
        fsyncSync(fd);
      } finally {
        closeSync(fd);
      }
      renameSync(temporary, target);
    } catch (e) {
      try {
        unlinkSync(temporary);
      } catch {
        // Never made, or already renamed.
      }
      throw e;
    }
    this.text = text;
  }

  private acquire(lock: string): string {
    const wait = this.options.lockWaitMs ?? LOCK_WAIT_MS;
    const deadline = Date.now() + wait;
    const mine = `${process.pid} ${hostname()}\n`;
    for (let delay = 2; ; delay = Math.min(delay * 2, 50)) {
      try {
        const fd = openSync(lock, 'wx');
        try {
          writeSync(fd, mine);
        } finally {
          closeSync(fd);
        }
        return lock;
      } catch (e) {
        if (errorCode(e) !== 'EEXIST') throw e;
      }
      if (breakIfStale(lock, this.options.staleLockMs ?? STALE_LOCK_MS)) continue;
      if (Date.now() >= deadline) throw new Error(`${lock}: another program held the store's lock for ${wait} ms`);
      sleep(delay + Math.random() * delay);
    }
  }
}

/**
 * The learner store of a tool's store file. A store found unreadable is kept
 * aside and the learner told where, in one line on `tell`; a file that cannot
 * be read at all is a FileError.
 */
export function openStoreFile(path: string, tell: (line: string) => void): LearnerStore {
  const storage = new FileStorage(path);
  try {
    storage.getItem(STORE_KEY);
  } catch (e) {
    throw new FileError(message('storage.tool.readFailed', { path, reason: describeFsError(e) }));
  }
  const store = new LearnerStore(storage);
  store.getStore();
  const aside = storage.keptAside ?? store.health().keptAside;
  if (aside !== null) tell(message('storage.tool.keptAside', { path, aside }));
  return store;
}

/** A FileError when the store's last save did not reach its file, so that no tool reports what was not stored. */
export function requireSaved(store: LearnerStore, path: string): void {
  const health = store.health();
  if (health.saveFailed) throw new FileError(message('storage.tool.saveFailed', { path, reason: describeFsError(health.saveError) }));
}

/**
 * Removes a lock whose holder died (a process of this machine that is gone)
 * or that is older than any hold can be. True when the lock is gone, so that
 * taking it can be tried again at once.
 */
function breakIfStale(lock: string, staleMs: number): boolean {
  let seen: string;
  let age: number;
  try {
    age = Date.now() - statSync(lock).mtimeMs;
    seen = readFileSync(lock, 'utf8');
  } catch (e) {
    return errorCode(e) === 'ENOENT';
  }
  const [pidText, host] = seen.trim().split(' ');
  const pid = Number(pidText);
  const dead = host === hostname() && Number.isInteger(pid) && pid > 0 && !processAlive(pid);
  if (!dead && age < staleMs) return false;
  // Moved out of the way under a name of its own first, so that a lock
  // another writer has just taken in its place is not the one removed.
  const grabbed = `${lock}.stale-${process.pid}-${Math.random().toString(36).slice(2, 10)}`;
  try {
    renameSync(lock, grabbed);
  } catch (e) {
    return errorCode(e) === 'ENOENT';
  }
  if (readOrNull(grabbed) !== seen) {
    try {
      linkSync(grabbed, lock);
    } catch {
      // Another writer holds a lock of its own now.
    }
  }
  unlinkSync(grabbed);
  return true;
}

function release(lock: string): void {
  try {
    unlinkSync(lock);
  } catch {
    // Broken as stale by another writer after too long a hold: nothing left to do.
  }
}

function processAlive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return errorCode(e) === 'EPERM';
  }
}

const pause = new Int32Array(new SharedArrayBuffer(4));
function sleep(ms: number): void {
  Atomics.wait(pause, 0, 0, ms);
}

function readOrNull(path: string): string | null {
  try {
    return readFileSync(path, 'utf8');
  } catch (e) {
    if (errorCode(e) === 'ENOENT') return null;
    throw e;
  }
}

function parseObject(text: string): Record<string, unknown> | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
}

/** Beside the target, named after what it holds; a different text under that name gets a number. */
function asideName(target: string, text: string): string {
  const base = `${target}.damaged-${textFingerprint(text)}`;
  for (let n = 1; ; n++) {
    const name = n === 1 ? base : `${base}-${n}`;
    const there = readOrNull(name);
    if (there === null || there === text) return name;
  }
}

function errorCode(e: unknown): string | undefined {
  return (e as NodeJS.ErrnoException | null)?.code;
}
