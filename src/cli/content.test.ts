import { describe, expect, it } from 'vitest';
import type { Unit } from '../curriculum/index.ts';
import { contentMain, summarise } from './contentCommand.ts';

async function run(...argv: string[]) {
  let out = '';
  const err: string[] = [];
  const status = await contentMain(argv, (t) => (out += t), (l) => err.push(l));
  return { status, out, err };
}

describe('ludra content', () => {
  it('finds no problem in the shipped curriculum and counts what it assembled', async () => {
    const r = await run();
    expect(r.status).toBe(0);
    expect(r.out).toContain('No problems found.');
    expect(r.out).toContain('3 units, 31 lessons, 104 exercises');
    const json = JSON.parse((await run('--json')).out);
    expect(json.practiceSets).toEqual({ 'u0-practice': 35, 'u1s-practice': 8, 'u2-practice': 17 });
    expect(json.cardsByType.concept).toBe(73);
    expect(Object.values(json.flashcardDecks)).toEqual([6, 4, 7, 9, 9, 6]);
  });

  it('names each problem with its unit', () => {
    const broken: Unit = {
      id: 'broken',
      titleAr: 'وحدة',
      subtitleAr: '',
      lessons: [{ id: 'b-l1', unit: 'broken', no: 1, titleAr: 'درس', cards: [], exercises: ['b-missing'] }],
      exercises: [],
    };
    expect(summarise([broken]).problems).toEqual(['[broken] الدرس b-l1 يشير إلى تمرين غير موجود: b-missing']);
  });

  it('refuses a stray argument', async () => {
    const r = await run('unit.json');
    expect(r.status).toBe(2);
    expect(r.err).toHaveLength(1);
  });
});
