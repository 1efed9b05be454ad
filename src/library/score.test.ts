import { describe, expect, it } from 'vitest';
import { canGrade, noteValueLabel, parseLibraryScore, parseScoreLists } from './score.ts';

const good = {
  id: 7,
  title: 'سماعي',
  source: 'read',
  bpm: 90,
  bpmStated: true,
  notes: [
    { q: 96, beats: 1, rest: false },
    { q: 100, beats: 0.5 },
  ],
  reviewed: true,
  gradeable: true,
  shared: false,
  mine: true,
  reduced: false,
  byAr: 'سلمى',
  createdAt: '2026-12-01T10:00:00Z',
};

const without = (key: string) => Object.fromEntries(Object.entries(good).filter(([k]) => k !== key));

describe('reading a library score', () => {
  it('keeps a well-formed score, rests true only when given as true', () => {
    const score = parseLibraryScore(good)!;
    expect(score.notes).toEqual([
      { q: 96, beats: 1, rest: false },
      { q: 100, beats: 0.5, rest: false },
    ]);
    expect(score).toMatchObject({ id: 7, title: 'سماعي', reduced: false, reviewed: true, mine: true, byAr: 'سلمى' });
  });

  it.each([
    ['a value of 0.3 beats', { notes: [{ q: 96, beats: 0.3 }] }],
    ['a triplet value', { notes: [{ q: 96, beats: 1 / 3 }] }],
    ['a fractional q', { notes: [{ q: 96.5, beats: 1 }] }],
    ['a q given as text', { notes: [{ q: '96', beats: 1 }] }],
    ['one bad note among good ones', { notes: [{ q: 96, beats: 1 }, { q: 98, beats: 5 }] }],
    ['no notes', { notes: [] }],
    ['notes that are not a list', { notes: { q: 96, beats: 1 } }],
    ['an unknown source', { source: 'sung' }],
    ['an id given as text', { id: '7' }],
    ['an infinite tempo', { bpm: Infinity }],
    ['a tempo given as text', { bpm: '90' }],
  ])('drops a score with %s', (_, change) => {
    expect(parseLibraryScore({ ...good, ...change })).toBeNull();
  });

  it.each([['id'], ['source'], ['bpm'], ['notes']])('drops a score without %s', (key) => {
    expect(parseLibraryScore(without(key))).toBeNull();
  });

  it.each([
    ['reduced absent', without('reduced'), { reduced: true }],
    ['reduced given as 0', { ...good, reduced: 0 }, { reduced: true }],
    ['flags given as "true" or 1', { ...good, reviewed: 'true', gradeable: 1, shared: 'yes', mine: 1, bpmStated: 1 }, { reviewed: false, gradeable: false, shared: false, mine: false, bpmStated: false }],
    ['title and owner absent', without('title'), { title: '' }],
    ['owner absent', without('byAr'), { byAr: '' }],
  ])('reads %s', (_, value, want) => {
    expect(parseLibraryScore(value)).toMatchObject(want);
  });

  it('drops the bad scores of a list and keeps the rest', () => {
    const lists = parseScoreLists({ mine: [good, { ...good, id: 8, notes: [{ q: 96, beats: 0.3 }] }], shared: 'nope' });
    expect(lists?.mine.map((s) => s.id)).toEqual([7]);
    expect(lists?.shared).toEqual([]);
    expect(parseScoreLists(null)).toBeNull();
  });
});

describe('whether a score is graded', () => {
  it.each([
    ['played', false, false, true],
    ['read', true, true, true],
    ['read', true, false, false],
    ['read', false, true, false],
  ] as const)('a %s score, reviewed %s and gradeable %s: %s', (source, reviewed, gradeable, want) => {
    expect(canGrade({ source, reviewed, gradeable })).toBe(want);
  });
});

describe('note-value labels', () => {
  it.each([
    [0.25, '١/١٦'],
    [0.5, '١/٨'],
    [0.75, '١/٨.'],
    [1, '١/٤'],
    [1.5, '١/٤.'],
    [2, '١/٢'],
    [3, '١/٢.'],
    [4, 'كاملة'],
    [0.3, '0.3'],
  ])('%s beats read %s', (beats, label) => {
    expect(noteValueLabel(beats)).toBe(label);
  });
});
