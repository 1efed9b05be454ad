// The texts of the melody practice screen and of the list of saved melodies.
import { mergeTrees, messages, text, type MessageParams, type MessageTree } from '../../messages/index.ts';

export const melodyTexts = {
  melody: {
    back: 'التلحين',
    missing: 'لم أجد هذا اللحن. لعلّه حُذف.',
    yours: 'لحنك، على العود',
    edit: 'عدّل',
    best: 'أفضل نتيجة لك على هذا اللحن: {score}',
    moved: 'لحنك خارج مدى العود كما دندنته، فنقلته {n} أوكتاف {dir} لتستطيع عزفه. النغمات أدناه في مكانها الجديد.',
    up: 'أعلى',
    down: 'أدنى',
    showAsWritten: 'أرِني إيّاه كما كتبته',
    asWritten: 'هذا اللحن كما كتبته لا يقع على زند العود.',
    moveIntoRange: 'انقله إلى مدى العود',
    tooWide: 'هذا اللحن أوسع من زند العود — لا أوكتاف يضعه كلّه تحت يدك. هذه النغمات خارج المدى:',
    outOne: 'نغمة واحدة خارج المدى من أصل ',
    outMany: ' نغمات خارج المدى من أصل ',
    outTail: '. غالباً ما تكون هذه أخطاء كشفٍ في التسجيل لا أخطاء عزف.',
    playWithout: 'اعزفها بدونها',
    dropped: 'حُذفت {n} نغمة خارج مدى الآلة، وبقي {kept}.',
    restore: 'أعِدها',
    tooShort: 'أحتاج نغمتين على الأقل لأصنع منه تمريناً.',
  },
  melodies: {
    title: 'ألحانك',
    // Our own line for a list with nothing in it yet.
    empty: 'لم تحفظ لحناً بعد. سجّل لحناً في التلحين ثم احفظه ليظهر هنا.',
    play: '▶',
    playTitle: 'اسمعه',
    edit: 'عدّل',
    practise: 'تمرّن عليه',
    remove: '✕',
    removeTitle: 'احذفه',
    // Our own: the melody written out for notation programs and players.
    exportXml: 'نوتة MusicXML',
    exportXmlTitle: 'احفظه ملفّ MusicXML تفتحه برامج التدوين، بأرباع التون',
    exportMidi: 'MIDI',
    exportMidiTitle: 'احفظه ملفّ MIDI، وأرباع التون فيه ثَنيات للنغمة',
    notes: {
      one: 'نغمة واحدة',
      two: 'نغمتان',
      few: 'نغمات',
      many: 'نغمة',
    },
  },
} as const satisfies MessageTree;

const table = mergeTrees(messages, melodyTexts);

export function melodyText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}
