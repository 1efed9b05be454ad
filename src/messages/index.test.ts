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
