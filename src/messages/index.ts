// The one table of interface texts. Every learner-facing text is looked up
// here by a dotted key; each subsystem contributes its groups in a file of its
// own beside this one.
import { assessmentTexts } from './assessment.ts';
import { calibrationTexts } from './calibration.ts';
import { curriculumTexts } from './curriculum.ts';
import { engineTexts } from './engine.ts';
import { exerciseTexts } from './exercise.ts';
import { journeyTexts } from './journey.ts';
import { onlineTexts } from './online.ts';
import { progressTexts } from './progress.ts';
import { rhythmTexts } from './rhythm.ts';
import { settingsTexts } from './settings.ts';
import { shellTexts } from './shell.ts';
import { storeTexts } from './store.ts';
import { tunerTexts } from './tuner.ts';
import { freeplayTexts } from './freeplay.ts';
import { assistTexts } from './assist.ts';
import { telemetryTexts } from './telemetry.ts';
import { updatesTexts } from './updates.ts';
import { mirrorTexts } from './mirror.ts';
import { mirrorViewTexts } from './mirrorView.ts';
import { usageTexts } from './usage.ts';
import { viewsTexts } from './views.ts';
import { writtenTexts } from './written.ts';

export type MessageTree = { readonly [key: string]: string | MessageTree };
export type MessageParams = Readonly<Record<string, string | number>>;

/** Groups from several files may share a top-level group (`exercise`): merge them deeply. */
export function mergeTrees(...trees: MessageTree[]): MessageTree {
  const out: Record<string, string | MessageTree> = {};
  for (const tree of trees) {
    for (const [key, value] of Object.entries(tree)) {
      const had = out[key];
      out[key] = typeof had === 'object' && typeof value === 'object' ? mergeTrees(had, value) : value;
    }
  }
  return out;
}

export const messages: MessageTree = mergeTrees(
  assessmentTexts,
  calibrationTexts,
  curriculumTexts,
  storeTexts,
  engineTexts,
  shellTexts,
  journeyTexts,
  progressTexts,
  exerciseTexts,
  viewsTexts,
  settingsTexts,
  tunerTexts,
  freeplayTexts,
  writtenTexts,
  onlineTexts,
  rhythmTexts,
  mirrorTexts,
  mirrorViewTexts,
  assistTexts,
  usageTexts,
  telemetryTexts,
  updatesTexts,
);

/**
 * The text of a dotted key with its {placeholders} filled. A key that leads
 * nowhere, or to a group, shows the key itself: a missing text never fails.
 * Without params nothing is replaced; a placeholder without a param stays as
 * written, and params the text does not use are ignored.
 */
export function text(key: string, params?: MessageParams, table: MessageTree = messages): string {
  let node: string | MessageTree = table;
  for (const part of key.split('.')) {
    if (typeof node === 'string' || !Object.prototype.hasOwnProperty.call(node, part)) return key;
    node = node[part];
  }
  if (typeof node !== 'string') return key;
  if (!params) return node;
  return node.replace(/\{(\w+)\}/gu, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(params, word) ? String(params[word]) : whole,
  );
}
