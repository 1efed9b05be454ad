import { describe, expect, it } from 'vitest';
import { calibrationTexts } from '../messages/calibration.ts';
import { engineTexts } from '../messages/engine.ts';
import { easternNameOf, parseNoteSpec, registerOf } from '../music/index.ts';
import { REGISTERED_UNITS } from './content.ts';

// Teaching mistakes a teacher once found in the shipped prose, kept out by
// pattern. Only what a pattern can see is here; the rest is the teacher's ear.

interface Text {
  where: string;
  text: string;
  /** Instruments of the nearest lesson, card or exercise that lists some; null for all. */
  instruments: readonly string[] | null;
}

/** Every learner-facing text of the units; a chip or a tree branch reads as "term — gloss". */
function unitTexts(): Text[] {
  const out: Text[] = [];
  const walk = (value: unknown, where: string, instruments: readonly string[] | null): void => {
    if (Array.isArray(value)) {
      value.forEach((v, i) => walk(v, `${where}[${i}]`, instruments));
      return;
    }
    if (!value || typeof value !== 'object') return;
    const record = value as Record<string, unknown>;
    const own = Array.isArray(record.instruments) ? (record.instruments as string[]) : instruments;
    const at = typeof record.id === 'string' ? `${where}(${record.id})` : where;
    if (typeof record.ar === 'string') {
      out.push({ where: at, text: [record.ar, record.glossAr].filter(Boolean).join(' — '), instruments: own });
      if (typeof record.en === 'string') out.push({ where: `${at}.en`, text: record.en, instruments: own });
    }
    for (const [key, inner] of Object.entries(record)) {
      if (key === 'ar' || key === 'glossAr' || key === 'en') continue;
      if (key.endsWith('Ar') || key === 'rows') {
        for (const text of [inner].flat(2)) if (typeof text === 'string') out.push({ where: `${at}.${key}`, text, instruments: own });
      } else walk(inner, `${at}.${key}`, own);
    }
  };
  for (const unit of REGISTERED_UNITS) walk(unit, unit.id, null);
  return out;
}

function messageTexts(tree: object, where: string): Text[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [{ where: `${where}.${key}`, text: value, instruments: null }] : messageTexts(value as object, `${where}.${key}`),
  );
}

const texts = unitTexts();
const voiceTexts = [...texts, ...messageTexts(calibrationTexts, 'messages'), ...messageTexts(engineTexts, 'messages')];

const forOud = (t: Text) => t.instruments !== null && t.instruments.every((id) => id === 'oud' || id === 'oud6');

const FAULTS: [string, RegExp, Text[]][] = [
  ['sikah set exactly halfway, as if the grid were the real height', /منتصف[^.]*تماماً|تماماً[^.]*منتصف|نصفين متساويين/, texts],
  ['four beats in every bar', /كل مازورة أربع نبضات|^مازورة — أربع نبضات$/, texts],
  ['rast with E natural (that is ajam)', /جنس راست[^.]*بمي الطبيعية/, texts],
  ['the parts of one maqam called the ajnas of Arabic music', /أجناس الموسيقى العربية/, texts],
  ['accidentals said to leave every name alone', /دون أن تغيّر اسمها|الاسم لم يتغيّر/, texts],
  ['oud marks 7 and 8 put on neighbouring dastans', /دستانين متجاورين[^.]*وكذلك ٧ و٨/, texts.filter(forOud)],
  ['a jins defined as four notes', /الجنس أربع نغمات|^جنس — أربع نغمات/, texts],
  ['layali said to be without rhythm', /الليالي[^.]*بلا إيقاع/, texts],
  ['kardan misspelt', /Kurdan/, texts],
  ['oud registers told by sound, not as written', /من دو القرار إلى دو الوسطى|فا ولا في منطقة الغليظ/, texts.filter(forOud)],
  ['a tone and a half written with a digit', /[٠-٩0-9] ونصف تون/, texts],
  ['a count of dastans written with a digit', /[٠-٩0-9] دستان/, texts],
  ['the microphone spelt otherwise', /مِيكروفون|مايكروفون/, texts],
  ['plural agreement of "two of them are not western"', /اثنتان منها ليست /, texts],
  ['an accidental treated as feminine', /(?:^|— )(?:ترفع|تخفض|تلغي) /, texts],
  ['free play without its shadda', /عزف حر/, texts],
  ['"أنزل" as an imperative', /(?:^|[.!؟:«]\s*)أنزل\s/, texts],
  ['dialect beside standard Arabic', /خلّيك|خليك/, texts],
  ['the application spoken of in the third person', /التطبيق|لودرا/, voiceTexts],
];

describe('the shipped prose', () => {
  it.each(FAULTS)('keeps out: %s', (_fault, pattern, scanned) => {
    expect(scanned.filter((t) => pattern.test(t.text)).map((t) => `${t.where}: ${t.text}`)).toEqual([]);
  });

  it('asks for an eastern name together with the octave it belongs to', () => {
    const asked = REGISTERED_UNITS.flatMap((u) => u.exercises).flatMap((e) => (e.type === 'flashcards' ? e.cards : []));
    const named = asked.filter((c) => c.notes?.length === 1 && easternNameOf(parseNoteSpec(c.notes[0]).qIndex) === c.backAr);
    expect(named.length).toBeGreaterThan(0);
    const unsaid = named.filter((c) => !c.frontAr.includes(registerOf(parseNoteSpec(c.notes![0]).octave)));
    expect(unsaid.map((c) => `${c.id}: ${c.frontAr}`)).toEqual([]);
  });
});
