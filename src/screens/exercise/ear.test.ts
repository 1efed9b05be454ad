import { describe, expect, it } from 'vitest';
import { parseNoteSpec, shortNoteLabel } from '../../music/index.ts';
import { answerRound, earAttempt, earChoices, earRounds, earScore, roundNotes, seedOf } from './ear.ts';

const choices = earChoices(['Eb4', 'Ed4', 'E4']);
const [EB, SIKAH, E] = ['Eb4', 'Ed4', 'E4'].map((s) => shortNoteLabel(parseNoteSpec(s)));

describe('the ear drill', () => {
  it('labels the choices with solfège and eastern name, and refuses an unreadable one', () => {
    expect(choices.map((c) => c.labelAr)).toEqual([EB, SIKAH, E]);
    expect(SIKAH).toContain('مي نصف بيمول');
    expect(SIKAH).toContain('سيكاه');
    expect(() => earChoices(['E4', 'Hb4'])).toThrow('تعذّر تحليل اسم النغمة');
  });

  it('names the oud\'s choices where the oud is written, an octave above their sound', () => {
    expect(earChoices(['Eb3', 'Ed3', 'E3'], 1).map((c) => c.labelAr)).toEqual(['مي بيمول', 'مي نصف بيمول (سيكاه)', 'مي (بوسليك)']);
    expect(earChoices(['Ed3'], 0)[0].labelAr).toBe('مي نصف بيمول (قرار سيكاه)');
  });

  it('draws the same rounds from the same seed, each choice in turn of shuffled passes, never twice running', () => {
    const rounds = earRounds(3, 8, 42);
    expect(earRounds(3, 8, 42)).toEqual(rounds);
    expect(earRounds(3, 8, 43)).not.toEqual(rounds);
    expect(rounds).toHaveLength(8);
    // Two full passes hold every choice twice; the last two rounds start a third.
    const counts = [0, 1, 2].map((c) => rounds.slice(0, 6).filter((r) => r === c).length);
    expect(counts).toEqual([2, 2, 2]);
    for (let seed = 0; seed < 50; seed++) {
      const r = earRounds(3, 12, seed);
      expect(r.every((c, i) => i === 0 || c !== r[i - 1])).toBe(true);
    }
    expect([earRounds(0, 8, 1), earRounds(3, 0, 1)]).toEqual([[], []]);
    expect(seedOf('ear-sikah/1')).not.toBe(seedOf('ear-sikah/2'));
  });

  it('plays the context first, then the round note', () => {
    expect(roundNotes({ context: ['D4'] }, choices[1])).toEqual(['D4', 'Ed4']);
    expect(roundNotes({}, choices[0])).toEqual(['Eb4']);
  });

  it.each([
    ['right', 1, 1, true, `✓ صحيح — كانت ${SIKAH}`],
    [
      'a quarter tone off',
      1,
      2,
      false,
      `✗ لا — كانت ${SIKAH}، لا ${E} — الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية`,
    ],
    ['a half tone off', 0, 2, false, `✗ لا — كانت ${EB}، لا ${E}`],
  ])('judges an answer: %s', (_, target, chosen, right, line) => {
    const a = answerRound(choices[target], choices[chosen]);
    expect(a.right).toBe(right);
    expect(a.feedbackAr).toBe(line);
  });

  it('scores the share of right answers and stores one verdict per round', () => {
    expect(earScore(6, 8)).toEqual({ score: 75, passed: true, summaryAr: 'أحسنت — ٦ من ٨' });
    expect(earScore(5, 8, 70)).toMatchObject({ score: 63, passed: false, summaryAr: '٥ من ٨ — أعد المحاولة' });
    expect(earScore(0, 0).passed).toBe(false);
    const answers = [answerRound(choices[1], choices[1]), answerRound(choices[2], choices[1])];
    const attempt = earAttempt('ear', answers, earScore(1, 2), new Date('2026-03-01T10:00:00Z'));
    expect(attempt).toEqual({
      exerciseId: 'ear',
      startedAt: '2026-03-01T10:00:00.000Z',
      score: 50,
      passed: false,
      verdicts: [
        { qIndex: choices[1].note.qIndex, centsError: null, outcome: 'matched' },
        { qIndex: choices[2].note.qIndex, centsError: null, outcome: 'wrong' },
      ],
    });
  });
});
