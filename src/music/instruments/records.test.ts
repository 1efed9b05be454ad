import { describe, expect, it } from 'vitest';
import { noteSpecOf, parseNoteSpec, simplestSpelling } from '../spelling.ts';
import {
  INSTRUMENTS,
  PICKER_INSTRUMENTS,
  TUNING_PRESETS,
  courseIndexByName,
  detectorProfileOf,
  instrumentById,
  tunerCoursesOf,
} from './records.ts';

const oud = instrumentById('oud');
const oud6 = instrumentById('oud6');
const violin = instrumentById('violin');
const qanun = instrumentById('qanun');
const voice = instrumentById('voice');
const q = (spec: string) => parseNoteSpec(spec).qIndex;

describe('instrument records', () => {
  it('looks instruments up by id and falls back to the oud', () => {
    expect(INSTRUMENTS.map((i) => i.id)).toEqual(['oud', 'oud6', 'violin', 'qanun', 'voice']);
    expect(PICKER_INSTRUMENTS.map((i) => i.id)).toEqual(['oud', 'violin', 'qanun', 'voice']);
    for (const id of ['guitar', '', null, undefined, 'toString']) expect(instrumentById(id)).toBe(oud);
  });

  it('is frozen all the way down', () => {
    expect(Object.isFrozen(oud)).toBe(true);
    expect(Object.isFrozen(oud.audio)).toBe(true);
    expect(Object.isFrozen(oud.courses)).toBe(true);
    expect(Object.isFrozen(qanun.courses[3])).toBe(true);
    expect(Object.isFrozen(oud.support)).toBe(true);
  });

  it.each([
    ['oud', 'فا:F2 لا:A2 ري:D3 صول:G3 دو:C4'],
    ['oud6', 'دو الغليظ:C2 فا:F2 لا:A2 ري:D3 صول:G3 دو:C4'],
    ['violin', 'صول:G3 ري:D4 لا:A4 مي:E5'],
    ['voice', 'أدنى مدى الصوت:E2 أعلى مدى الصوت:C6'],
  ])('%s courses, lowest first', (id, expected) => {
    const inst = instrumentById(id);
    expect(inst.courses.map((c) => `${c.nameAr}:${c.openSpec}`).join(' ')).toBe(expected);
    inst.courses.forEach((c, i) => {
      expect(c.index).toBe(i);
      expect(c.open).toBe(q(c.openSpec));
    });
  });

  it('has one qanun course per natural from C2 to A5', () => {
    expect(qanun.courses).toHaveLength(27);
    expect(qanun.courses.map((c) => c.openSpec)).toEqual(
      qanun.courses.map((c) => noteSpecOf(simplestSpelling(c.open))),
    );
    expect(qanun.courses.every((c) => parseNoteSpec(c.openSpec).accidental.id === 'natural')).toBe(true);
    expect(new Set(qanun.courses.map((c) => c.nameAr)).size).toBe(27);
    for (const [name, spec] of [
      ['دو الغليظ', 'C2'],
      ['ري القرار', 'D3'],
      ['مي', 'E4'],
      ['دو الجواب', 'C5'],
      ['لا الجواب', 'A5'],
    ]) {
      expect(qanun.courses[courseIndexByName(name, qanun)].openSpec).toBe(spec);
    }
  });

  it('carries the detector and grading values of each instrument', () => {
    expect(INSTRUMENTS.map((i) => [i.id, i.audio.measured, i.audio.timingHonest, i.audio.segmentToleranceCents])).toEqual([
      ['oud', true, true, 30],
      ['oud6', true, true, 30],
      ['violin', true, false, 42],
      ['qanun', false, false, 30],
      ['voice', false, false, 35],
    ]);
    expect(voice.audio).toMatchObject({ minConfidence: 0.7, minNoteSeconds: 0.14 });
    expect(oud.audio.minConfidence).toBeUndefined();
    expect(detectorProfileOf(violin)).toEqual({ minHz: 170, maxHz: 3200, onsetFloor: 46, onsetSensitivity: 1.6 });
    expect(detectorProfileOf(qanun)).toEqual({ minHz: 60, maxHz: 1800, onsetFloor: 40, onsetSensitivity: 1.6 });
  });

  it('finds courses by name', () => {
    expect(courseIndexByName('ري', oud)).toBe(2);
    expect(courseIndexByName('ري', oud6)).toBe(3);
    expect(courseIndexByName('دو الغليظ', oud)).toBe(-1);
  });
});

describe('tuning presets', () => {
  it('offers the five and six course oud tunings', () => {
    expect(TUNING_PRESETS.map((p) => [p.id, p.nameAr, p.courses.length])).toEqual([
      ['arabic5', 'عربي — ٥ أوتار', 5],
      ['arabic6', 'عربي — ٦ أوتار (مع دو الغليظ)', 6],
    ]);
  });

  it.each([
    ['oud', 'arabic6', 6],
    ['oud', 'arabic5', 5],
    ['oud6', 'arabic5', 5],
    ['oud', 'unknown', 5],
    ['violin', 'arabic6', 4],
    ['qanun', 'arabic6', 27],
  ])('the tuner of %s with %s has %d courses', (id, tuning, count) => {
    expect(tunerCoursesOf(instrumentById(id), tuning)).toHaveLength(count);
  });
});
