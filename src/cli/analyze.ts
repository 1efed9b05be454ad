// `ludra analyze`: runs the analysis over a WAV file or the synthetic test take
// and prints one JSON event per line, in the session's order.
import { analyzeMain } from './analyzeCommand.ts';
import { runCommand } from './common.ts';

runCommand('analyze', analyzeMain);
