// The records of the shipped curriculum: units of lessons (cards and
// exercises) and practice sets. Content is stored as one JSON document per
// unit in content/units/<unit id>/unit.json, in exactly these shapes.

/** Limits an item to some instruments; absent means every instrument. */
export interface InstrumentFilter {
  instruments?: string[];
  /** Hidden from learners. */
  devOnly?: boolean;
}

/** The ways a card or an exercise names its notes (a scale, a maqam, a jins, or a list). */
export interface NoteSourceFields {
  scaleId?: string;
  maqamId?: string;
  jinsId?: string;
  /** Note spec of the jins tonic; "C4" when absent. */
  jinsTonic?: string;
  /** Note specs, such as "Ed3". */
  notes?: string[];
  /** Whole octaves; not applied to an explicit `notes` list. */
  octaveShift?: number;
  direction?: 'ascending' | 'descending';
}

export interface Chip {
  ar: string;
  en?: string;
  /** Shown as a tooltip. */
  glossAr?: string;
  accent?: boolean;
}

export interface ConceptCard extends InstrumentFilter {
  type: 'concept';
  textAr: string;
  chips?: Chip[];
}

export interface StaffCard extends InstrumentFilter, NoteSourceFields {
  type: 'staff';
  showNoteNames?: boolean;
  showDegrees?: boolean;
  showIntervalArcs?: boolean;
  showEasternNames?: boolean;
  showJinsBrackets?: boolean;
  doubleBar?: boolean;
  captionAr?: string;
  calloutsAr?: string[];
}

export interface TableCard extends InstrumentFilter {
  type: 'table';
  titleAr: string;
  headersAr: string[];
  rows: string[][];
}

export interface TreeCard extends InstrumentFilter {
  type: 'tree';
  rootAr: string;
  children: Array<{ ar: string; en?: string; glossAr?: string }>;
}

export interface FretboardMark {
  /** The course's Arabic name, as the instrument names it ("ري", "صول"). */
  course: string;
  /** Oud: the dastan; violin: the half-tone step. May end in .5 (a quarter tone). */
  dastan: number;
  labelAr: string;
}

export interface FretboardCard extends InstrumentFilter {
  type: 'fretboard';
  showLabels?: boolean;
  maxDastan?: number;
  marks?: FretboardMark[];
  calloutsAr?: string[];
}

/** Cards that draw a fixed chart of the music model and carry nothing else. */
export interface ChartCard extends InstrumentFilter {
  type: 'registers' | 'accidentals' | 'durations' | 'easternNames';
}

export type Card = ConceptCard | StaffCard | TableCard | TreeCard | FretboardCard | ChartCard;
export type CardType = Card['type'];

interface ExerciseBase extends InstrumentFilter {
  id: string;
  titleAr: string;
  promptAr?: string;
  /** Score needed to pass; 75 when absent. */
  passScore?: number;
}

export interface FingeringMark {
  /** The course's Arabic name. */
  course: string;
  dastan: number;
  /** Oud: the left-hand finger, 0 for the open course, 1 (index) to 4 (little finger). */
  finger?: number;
}

export interface Metronome {
  bpm: number;
  beatsPerNote: number;
  optional?: boolean;
}

export interface MandalSetting {
  /** The qanun course's Arabic name ("مي", "دو الجواب"). */
  course: string;
  /** Quarter tones, a whole number. */
  shift: number;
}

export interface PlayExercise extends ExerciseBase, NoteSourceFields {
  type: 'play';
  fingering?: FingeringMark[];
  metronome?: Metronome;
  /** Played as a model before the microphone opens: the first note or the whole line. */
  playFirst?: 'tonic' | 'all';
  mandalPreset?: MandalSetting[];
}

export interface WriteExercise extends ExerciseBase {
  type: 'write';
  scaleId: string;
}

export interface FlashCard {
  id: string;
  frontAr: string;
  backAr: string;
  /** Note specs played on request. */
  notes?: string[];
  instruments?: string[];
}

export interface FlashcardsExercise extends ExerciseBase {
  type: 'flashcards';
  cards: FlashCard[];
}

export interface FretboardQuizExercise extends ExerciseBase {
  type: 'fretboard-quiz';
  /** Note specs to find on the instrument. */
  questions: string[];
}

/** The learner claps or taps the dum and tak of a rhythm; graded on timing only. */
export interface RhythmExercise extends ExerciseBase {
  type: 'rhythm';
  /** A rhythm of the music model ("maqsum", "wahda"). */
  rhythmId: string;
  bpm: number;
  /** Whole cycles of the rhythm played after the count-in. */
  cycles: number;
}

/** A note is played and the learner tells which of the choices it was. */
export interface EarExercise extends ExerciseBase {
  type: 'ear';
  /** Note specs to choose among, such as "Ed4". */
  choices: string[];
  /** Note specs played before each round's note, as a reference. */
  context?: string[];
  rounds: number;
}

export type Exercise =
  | PlayExercise
  | WriteExercise
  | FlashcardsExercise
  | FretboardQuizExercise
  | RhythmExercise
  | EarExercise;
export type ExerciseType = Exercise['type'];

export interface Lesson extends InstrumentFilter {
  id: string;
  /** The id of its unit. */
  unit: string;
  /** Order inside the unit; instrument-specific lessons may share a number. */
  no: number;
  titleAr: string;
  subtitleAr?: string;
  cards: Card[];
  /** Exercise ids offered under the cards. */
  exercises: string[];
  draftAr?: string;
  noPlayReasonAr?: string;
  /** File names of the teaching material the lesson was transcribed from. */
  source?: string[];
}

export interface PracticeItem {
  /** The action word shown on the item ("اعزف", "غنِّ", "اكتب", "احفظ"). */
  verb: string;
  exercise: string;
  textAr: string;
}

export interface PracticeSet {
  id: string;
  titleAr: string;
  items: PracticeItem[];
}

export interface Unit {
  id: string;
  titleAr: string;
  subtitleAr: string;
  lessons: Lesson[];
  exercises: Exercise[];
  practice?: PracticeSet[];
}
