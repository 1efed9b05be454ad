// What the command-line tools share: their error kinds, reading a WAV file
// with one-line failures, and the way an entry script runs a command.
import { readFile } from 'node:fs/promises';
import { EngineError } from './engines.ts';
import { WavError, readWav, type WavAudio } from './wav.ts';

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

export async function readWavFile(path: string): Promise<WavAudio> {
  let bytes: Uint8Array;
  try {
    bytes = await readFile(path);
  } catch (e) {
    throw new FileError(`cannot read ${path}: ${describeFsError(e)}`);
  }
  try {
    return readWav(bytes);
  } catch (e) {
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
