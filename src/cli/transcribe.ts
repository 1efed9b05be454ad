// `ludra transcribe`: turns a recording into an editable melody, as JSON.
import { runCommand } from './common.ts';
import { transcribeMain } from './transcribeCommand.ts';

runCommand('transcribe', transcribeMain);
