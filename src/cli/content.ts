// `ludra content`: the content checker's findings and a summary of the curriculum.
import { runCommand } from './common.ts';
import { contentMain } from './contentCommand.ts';

runCommand('content', contentMain);
