import { describe, expect, it, vi } from 'vitest';
import { assemble, CONTENT_PROBLEMS_HEADING } from './assembly.ts';
import type { Lesson, Unit } from './types.ts';

function lesson(id: string, no: number, exercises: string[] = []): Lesson {
  return { id, unit: 'u', no, titleAr: id, cards: [], exercises };
}

function unit(id: string, lessons: Lesson[] = [], extra: Partial<Unit> = {}): Unit {
  return { id, titleAr: id, subtitleAr: '', lessons, exercises: [], ...extra };
}

describe('assemble', () => {
  it('orders units by id as text and lessons by number, keeping written order among equal numbers', () => {
    const units = [
      unit('unit10'),
      unit('unit1-voice'),
      unit('unit0', [lesson('a', 7), lesson('b', 6), lesson('c', 7), lesson('d', 6), lesson('e', 1)]),
    ];
    const assembled = assemble(units, () => {});
    expect(assembled.map((u) => u.id)).toEqual(['unit0', 'unit1-voice', 'unit10']);
    expect(assembled[0].lessons.map((l) => l.id)).toEqual(['e', 'b', 'd', 'a', 'c']);
  });

  it('gives a unit without practice sets an empty list and leaves its input alone', () => {
    const input = unit('u', [lesson('b', 2), lesson('a', 1)]);
    const [assembled] = assemble([input], () => {});
    expect(assembled.practice).toEqual([]);
    expect(input.lessons.map((l) => l.id)).toEqual(['b', 'a']);
    expect(input.practice).toBeUndefined();
  });

  it('writes every problem of every unit under one heading, each tagged with its unit', () => {
    const log = vi.fn();
    const units = [
      unit('ub', [lesson('lb', 1, ['missing'])]),
      unit('ua', [], { exercises: [{ id: 'lost', type: 'write', titleAr: '', scaleId: 'major_fa' }] }),
    ];
    assemble(units, log);
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0][0]).toBe(
      [
        CONTENT_PROBLEMS_HEADING,
        '[ua] سلم غير معروف: major_fa',
        '[ua] تمرين لا يصل إليه أحد: lost',
        '[ub] الدرس lb يشير إلى تمرين غير موجود: missing',
      ].join('\n'),
    );
    expect(CONTENT_PROBLEMS_HEADING).toBe('مشاكل في المحتوى:');
  });

  it('stays silent about sound content', () => {
    const log = vi.fn();
    assemble([unit('u', [lesson('l', 1)])], log);
    expect(log).not.toHaveBeenCalled();
  });

  it('still loads units whose lists are missing or malformed', () => {
    const broken = {
      id: 'u',
      titleAr: '',
      subtitleAr: '',
      lessons: [{ id: 'l', unit: 'u', no: 1, titleAr: '' }],
      practice: [{ id: 'p', titleAr: '' }],
    } as unknown as Unit;
    const [assembled] = assemble([broken], () => {});
    expect(assembled.exercises).toEqual([]);
    expect(assembled.lessons[0].cards).toEqual([]);
    expect(assembled.lessons[0].exercises).toEqual([]);
    expect(assembled.practice![0].items).toEqual([]);
  });
});
