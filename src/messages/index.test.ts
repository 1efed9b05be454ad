import { describe, expect, it } from 'vitest';
import { text, type MessageTree } from './index.ts';

const table: MessageTree = {
  greet: 'مرحباً {name} — {name}',
  count: 'عددها {n} من {total_2}',
  group: { inner: { leaf: 'ورقة {x}' } },
};

describe('text lookup', () => {
  it.each([
    ['a missing top-level key', 'nothing.here'],
    ['a missing leaf in an existing group', 'group.inner.other'],
    ['a key that ends on a group', 'group.inner'],
    ['a key that runs on past a text', 'greet.more'],
    ['an empty key', ''],
    ['a key named like an object property', 'constructor'],
    ['a nested key named like an object property', 'group.toString'],
  ])('shows the key itself for %s', (_, key) => {
    expect(text(key, undefined, table)).toBe(key);
    expect(text(key, { name: 'x' }, table)).toBe(key);
  });

  it.each([
    ['fills every occurrence of a placeholder', 'greet', { name: 'سامي' }, 'مرحباً سامي — سامي'],
    ['formats number params as text', 'count', { n: 3, total_2: 'ثمانية' }, 'عددها 3 من ثمانية'],
    ['ignores params the text does not use', 'group.inner.leaf', { x: 'أ', y: 'ب' }, 'ورقة أ'],
    ['leaves a placeholder without a param as written', 'count', { n: 'خمسة' }, 'عددها خمسة من {total_2}'],
    ['replaces nothing with empty params', 'greet', {}, 'مرحباً {name} — {name}'],
    ['replaces nothing without params', 'greet', undefined, 'مرحباً {name} — {name}'],
  ])('%s', (_, key, params, want) => {
    expect(text(key, params, table)).toBe(want);
  });

  it('reads the shared table by default, grade words included', () => {
    expect(text('exercise.score')).toBe('النتيجة');
    expect(text('grade.good')).toBe('جيد');
    expect(text('feedback.fix.bowed.low')).toBe('قرّب إصبعك من الفرس قليلاً');
    expect(text('feedback.fix.bowed')).toBe('feedback.fix.bowed');
    expect(text('result.weakest', { name: 'دو' })).toBe('أكثر نغمة تحتاج مراجعة: دو');
  });
});

describe('merging the groups of several files', () => {
  it('keeps both sides of a group that two files contribute to', async () => {
    const { mergeTrees } = await import('./index.ts');
    const merged = mergeTrees({ exercise: { score: 'النتيجة' } }, { exercise: { countIn: 'استعد' }, tuner: { inTune: 'مضبوط' } });
    expect(text('exercise.score', undefined, merged)).toBe('النتيجة');
    expect(text('exercise.countIn', undefined, merged)).toBe('استعد');
    expect(text('tuner.inTune', undefined, merged)).toBe('مضبوط');
  });
});

describe('the wording of the screens’ texts', async () => {
  // The groups of the screens and views; the grading, calibration and engine
  // texts are worded in their own files and checked beside them.
  const groups: Record<string, MessageTree> = {
    curriculum: (await import('./curriculum.ts')).curriculumTexts,
    exercise: (await import('./exercise.ts')).exerciseTexts,
    freeplay: (await import('./freeplay.ts')).freeplayTexts,
    journey: (await import('./journey.ts')).journeyTexts,
    online: (await import('./online.ts')).onlineTexts,
    progress: (await import('./progress.ts')).progressTexts,
    settings: (await import('./settings.ts')).settingsTexts,
    shell: (await import('./shell.ts')).shellTexts,
    store: (await import('./store.ts')).storeTexts,
    tuner: (await import('./tuner.ts')).tunerTexts,
    views: (await import('./views.ts')).viewsTexts,
    written: (await import('./written.ts')).writtenTexts,
  };
  const leaves = (tree: MessageTree, at = ''): [string, string][] =>
    Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [[`${at}${k}`, v] as [string, string]] : leaves(v, `${at}${k}.`)));
  const all = Object.entries(groups).flatMap(([file, tree]) => leaves(tree).map(([key, value]) => [file, key, value] as const));

  it.each([
    ['a Latin unit beside the Arabic one', /\bHz\b/u, null],
    ['the microphone spelt other than الميكروفون', /مِيكروفون|مايكروفون|ميكرفون/u, null],
    ['milliseconds as parts of a second', /جزءاً? من الثانية/u, null],
    ['dialect', /خلّيك|خليك|شوي|هيك/u, null],
    ['"أنزل" as an imperative', /(^|\s)أنزل/u, null],
    ['the application spoken of in the third person', /(^|\s)ي\S+ (التطبيق|لودرا)|(التطبيق|لودرا) ي\S+/u, null],
    ['"previous" pointing inward', /←\s*السابق/u, null],
    ['"next" pointing inward', /التالي\S*\s*→/u, null],
    ['"undo" with the left-to-right hook', /↩\s*تراجع/u, null],
    ['free play without its shadda', /(^|[\s«])(العزف|عزف) الحر|(^|[\s«])عزف حر(?!ُّ)/u, null],
    ['a masculine verb before مقام', /لا تُعرَض مقام/u, null],
    ['a count placed before دقيقة without its plural form', /\{\w+\} دقيقة/u, null],
    ['dastan numbers said to stay Western', /تبقى لاتينية/u, null],
    ['detector words where the learner reads', /الكاشف|أرقام الكشف|ثقة الكشف|إطارات بلا نغمة/u, ['tuner', 'settings', 'freeplay', 'views']],
  ] as const)('no text has %s', (_, pattern, only) => {
    const found = all.filter(([file, , value]) => (only === null || (only as readonly string[]).includes(file)) && pattern.test(value));
    expect(found.map(([file, key, value]) => `${file}: ${key}: ${value}`)).toEqual([]);
  });
});
