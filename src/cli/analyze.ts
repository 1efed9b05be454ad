// `ludra analyze`: runs the analysis over a WAV file or the synthetic test take
// and prints one JSON event per line, in the session's order.
import { analyzeMain } from './analyzeCommand.ts';

// A reader that closes early (`| head`) is not an error.
process.stdout.on('error', (e: NodeJS.ErrnoException) => {
  if (e.code === 'EPIPE') process.exit(0);
  throw e;
});

analyzeMain(
  process.argv.slice(2),
  (text) => process.stdout.write(text),
  (line) => process.stderr.write(line.replace(/\s+/g, ' ') + '\n'),
).then(
  (code) => {
    process.exitCode = code;
  },
  (e: unknown) => {
    process.stderr.write(`analyze: unexpected failure: ${e instanceof Error ? e.message : String(e)}\n`);
    process.exitCode = 1;
  },
);
