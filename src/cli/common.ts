// What the command-line tools share: their error kinds, opening a WAV file
// with one-line failures, and the way an entry script runs a command.
import { closeSync, constants, fstatSync, openSync, readSync, statSync, type Stats } from 'node:fs';
import { EngineError, MAX_ANALYSIS_RATE } from './engines.ts';
import { WavError, readWavHeader, wavPieces, type ByteSource, type WavHeader } from './wav.ts';

/** Bad arguments: exit status 2. */
export class UsageError extends Error {
  override name = 'UsageError';
}

/** A file that cannot be read or decoded: exit status 1. */
export class FileError extends Error {
  override name = 'FileError';
}

export function describeFsError(e: unknown): string {
  const code = (e as NodeJS.ErrnoException).code;
  if (code === 'ENOENT') return 'no such file';
  if (code === 'EISDIR') return 'is a directory';
  if (code === 'EACCES' || code === 'EPERM') return 'permission denied';
  return e instanceof Error ? e.message : String(e);
}

/** A WAV file opened for reading in pieces; the samples are never held whole. */
export interface WavFile {
  readonly path: string;
  readonly sampleRate: number;
  readonly header: WavHeader;
  /** The first channel in pieces of bounded size, read as they are asked for. */
  pieces(): Generator<Float32Array>;
  close(): void;
}

function notRegular(st: Stats): string | null {
  if (st.isFile()) return null;
  if (st.isDirectory()) return 'a directory';
  if (st.isFIFO()) return 'a named pipe';
  if (st.isSocket()) return 'a socket';
  if (st.isCharacterDevice()) return 'a character device';
  if (st.isBlockDevice()) return 'a block device';
  return 'something else';
}

/**
 * A file source of positioned reads. Only regular files are taken: a pipe
 * would wait for a writer for ever and a device such as /dev/zero never ends.
 */
export function fileSource(path: string): ByteSource & { close(): void } {
  const cannot = (why: string) => new FileError(`cannot read ${path}: ${why}`);
  let st: Stats;
  try {
    st = statSync(path);
  } catch (e) {
    throw cannot(describeFsError(e));
  }
  const kind = notRegular(st);
  if (kind) throw cannot(`${kind}, not a regular file`);
  let fd: number;
  try {
    // Non-blocking, so that a path swapped for a pipe since the look above cannot stall the open.
    fd = openSync(path, constants.O_RDONLY | (constants.O_NONBLOCK ?? 0));
  } catch (e) {
    throw cannot(describeFsError(e));
  }
  let size: number;
  try {
    const opened = fstatSync(fd);
    const swapped = notRegular(opened);
    if (swapped) throw cannot(`${swapped}, not a regular file`);
    size = opened.size;
  } catch (e) {
    closeSync(fd);
    throw e;
  }
  // One buffer for every read: the reader decodes what it asked for before it asks again.
  let scratch = Buffer.alloc(0);
  return {
    size,
    read(position, length) {
      const want = Math.max(0, Math.min(length, size - position));
      if (scratch.length < want) scratch = Buffer.allocUnsafe(want);
      const buf = scratch.subarray(0, want);
      let got = 0;
      try {
        while (got < buf.length) {
          const n = readSync(fd, buf, got, buf.length - got, position + got);
          if (n === 0) break;
          got += n;
        }
      } catch (e) {
        throw cannot(describeFsError(e));
      }
      return buf.subarray(0, got);
    },
    close: () => closeSync(fd),
  };
}

/** Opens a WAV file and reads its header; the samples are read later, piece by piece. */
export function openWavFile(path: string): WavFile {
  const source = fileSource(path);
  try {
    const header = readWavHeader(source);
    // Checked here, once, so that both engines take and refuse the same files.
    if (header.sampleRate > MAX_ANALYSIS_RATE) {
      throw new WavError(`sample rate of ${header.sampleRate} Hz is more than the analysis takes (at most ${MAX_ANALYSIS_RATE})`);
    }
    return { path, sampleRate: header.sampleRate, header, pieces: () => wavPieces(source, header), close: source.close };
  } catch (e) {
    source.close();
    if (e instanceof WavError) throw new FileError(`${path}: ${e.message}`);
    throw e;
  }
}

export type CommandMain = (
  argv: readonly string[],
  out: (text: string) => void,
  err: (line: string) => void,
) => Promise<number>;

/** Runs a command from an entry script: stdout and stderr, exit status, a closed pipe is fine. */
export function runCommand(name: string, main: CommandMain): void {
  // A reader that closes early (`| head`) is not an error.
  process.stdout.on('error', (e: NodeJS.ErrnoException) => {
    if (e.code === 'EPIPE') process.exit(0);
    throw e;
  });
  main(
    process.argv.slice(2),
    (text) => process.stdout.write(text),
    (line) => process.stderr.write(line.replace(/\s+/g, ' ') + '\n'),
  ).then(
    (code) => {
      process.exitCode = code;
    },
    (e: unknown) => {
      process.stderr.write(`${name}: unexpected failure: ${e instanceof Error ? e.message : String(e)}\n`);
      process.exitCode = 1;
    },
  );
}

/**
 * The shape of a tool that prints one JSON object: `prepare` checks the
 * arguments (throwing UsageError, exit 2) and returns the work, whose file or
 * engine failures exit 1; each failure is one line on `err`.
 */
export async function runJsonCommand(
  name: string,
  out: (text: string) => void,
  err: (line: string) => void,
  prepare: () => () => Promise<unknown>,
): Promise<number> {
  let work: () => Promise<unknown>;
  try {
    work = prepare();
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    err(`${name}: ${e.message}`);
    return 2;
  }
  try {
    out(JSON.stringify(await work()) + '\n');
    return 0;
  } catch (e) {
    // Some arguments can only be judged against a file's contents.
    if (e instanceof UsageError) {
      err(`${name}: ${e.message}`);
      return 2;
    }
    if (e instanceof FileError || e instanceof EngineError) {
      err(`${name}: ${e.message}`);
      return 1;
    }
    throw e;
  }
}
