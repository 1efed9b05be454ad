import { describe, expect, it } from 'vitest';
import { instrumentById } from '../../music/index.ts';
import type { SavedMelody, SavedMelodyNote } from '../../store/types.ts';
import { planPractice, practiceNotices, soundingNotesPhrase, type PracticeChoices } from './practice.ts';

const oud = instrumentById('oud'); // plays 82 (F2) to 148
const plain: PracticeChoices = { asWritten: false, dropOut: false };

function melody(notes: (number | 'r')[], beats = 1): SavedMelody {
  return {
    id: 'mabc',
    nameAr: 'لحن',
    createdAt: '2026-01-01T00:00:00.000Z',
    bpm: 90,
    notes: notes.map((n): SavedMelodyNote => (n === 'r' ? { q: 120, beats, rest: true, edited: false } : { q: n, beats, rest: false, edited: false })),
  };
}

describe('planPractice', () => {
  it('moves a melody written an octave below the oud up, and keeps it where written on request', () => {
    const low = melody([66, 70, 74, 'r', 78]);
    const plan = planPractice(low, oud, plain);
    expect(plan.moved).toBe(1);
    expect(plan.exercise?.id).toBe('melody:mabc');
    expect(plan.exercise?.notes).toHaveLength(4);
    const notices = practiceNotices(plan, plain);
    expect(notices.map((n) => n.kind)).toEqual(['moved']);
    expect(notices[0].lines[0]).toBe(
      'لحنك خارج مدى العود كما دندنته، فنقلته ١ أوكتاف أعلى لتستطيع عزفه. النغمات أدناه في مكانها الجديد.',
    );
    expect(notices[0].action).toEqual({ label: 'أرِني إيّاه كما كتبته', choose: { asWritten: true } });

    const asWritten = { ...plain, asWritten: true };
    const kept = planPractice(low, oud, asWritten);
    expect(kept.moved).toBe(0);
    expect(kept.exercise).toBeNull();
    const keptNotices = practiceNotices(kept, asWritten);
    expect(keptNotices.map((n) => n.kind)).toEqual(['asWritten']);
    expect(keptNotices[0].lines).toEqual(['هذا اللحن كما كتبته لا يقع على زند العود.']);
    expect(keptNotices[0].action?.choose).toEqual({ asWritten: false });
  });

  it('moves down with the word for down', () => {
    const plan = planPractice(melody([160, 164, 168]), oud, plain);
    expect(plan.moved).toBe(-1);
    expect(practiceNotices(plan, plain)[0].lines[0]).toContain('فنقلته ١ أوكتاف أدنى');
  });

  it('a melody wider than the oud names the notes out of reach and offers to play without them', () => {
    const wide = melody([82, 100, 120, 150, 154, 158, 160, 162, 164, 166]);
    const plan = planPractice(wide, oud, plain);
    expect(plan.fit).toBeNull();
    expect(plan.exercise).toBeNull();
    const [notice] = practiceNotices(plan, plain);
    expect(notice.kind).toBe('tooWide');
    expect(notice.lines[0]).toBe('هذا اللحن أوسع من زند العود — لا أوكتاف يضعه كلّه تحت يدك. هذه النغمات خارج المدى:');
    // Six names, then an ellipsis for the seventh.
    expect(notice.lines[1].split('، ')).toHaveLength(6);
    expect(notice.lines[1].endsWith('…')).toBe(true);
    expect(notice.lines[2]).toBe('٧ نغمات خارج المدى من أصل ١٠. غالباً ما تكون هذه أخطاء كشفٍ في التسجيل لا أخطاء عزف.');
    expect(notice.action).toEqual({ label: 'اعزفها بدونها', choose: { dropOut: true } });

    // Dropped, the values go to the note kept before each.
    const choices = { ...plain, dropOut: true };
    const dropped = planPractice(wide, oud, choices);
    expect(dropped.dropped).toBe(7);
    expect(dropped.exercise?.notes).toHaveLength(3);
    const notices = practiceNotices(dropped, choices);
    expect(notices.map((n) => n.kind)).toEqual(['dropped']);
    expect(notices[0].lines).toEqual(['حُذفت ٧ نغمة خارج مدى الآلة، وبقي ٣.']);
    expect(notices[0].action).toEqual({ label: 'أعِدها', choose: { dropOut: false } });
  });

  it('counts one note out of reach in the singular, and offers no dropping when fewer than two would stay', () => {
    const one = practiceNotices(planPractice(melody([82, 120, 168]), oud, plain), plain)[0];
    expect(one.lines[1]).toBe('دو');
    expect(one.lines[2]).toBe('نغمة واحدة خارج المدى من أصل ٣. غالباً ما تكون هذه أخطاء كشفٍ في التسجيل لا أخطاء عزف.');

    const lonely = practiceNotices(planPractice(melody([82, 170]), oud, plain), plain);
    expect(lonely.map((n) => n.kind)).toEqual(['tooWide']);
    expect(lonely[0].lines).toHaveLength(2);
    expect(lonely[0].action).toBeUndefined();
  });

  it('one note among rests builds nothing and says why; a leading rest is dropped', () => {
    const short = planPractice(melody(['r', 120, 'r']), oud, plain);
    expect(short.exercise).toBeNull();
    expect(practiceNotices(short, plain).map((n) => n.lines[0])).toEqual(['أحتاج نغمتين على الأقل لأصنع منه تمريناً.']);

    const led = planPractice(melody(['r', 120, 124]), oud, plain);
    expect(led.exercise?.notes).toHaveLength(2);
    expect(practiceNotices(led, plain)).toEqual([]);
  });
});

describe('soundingNotesPhrase', () => {
  it.each([
    [1, 'نغمة واحدة'],
    [2, 'نغمتان'],
    [3, '٣ نغمات'],
    [10, '١٠ نغمات'],
    [11, '١١ نغمة'],
    [103, '١٠٣ نغمات'],
  ])('%d sounding notes read "%s"', (n, words) => {
    const notes = [...Array.from({ length: n }, () => ({ rest: false })), { rest: true }];
    expect(soundingNotesPhrase(notes)).toBe(words);
  });
});
