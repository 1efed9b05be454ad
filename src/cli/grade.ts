// `ludra grade`: grades a recorded exercise and prints the verdict as JSON.
import { runCommand } from './common.ts';
import { gradeMain } from './gradeCommand.ts';

runCommand('grade', gradeMain);
