// Lookups of the exercise screen's texts. The screen's own group is laid over
// the shared table here as well, so its texts read right even where the
// shared table was built without it (tests, tools).
import { exerciseTexts } from '../../messages/exercise.ts';
import { mergeTrees, messages, text, type MessageParams } from '../../messages/index.ts';

const table = mergeTrees(messages, exerciseTexts);

export function exerciseText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}
