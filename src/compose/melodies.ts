// Conversions between a melody kept in the learner store and the editable
// melody the compose screen corrects. The saved record has no triplet mark
// and no take times, so those do not survive a save.
import type { NewMelody, SavedMelody, SavedMelodyNote } from '../store/types.ts';
import type { EditableMelody, MelodyNote } from './transcribe.ts';

/** The store record for an editable melody; the store adds the id and the times. */
export function toSavedMelody(melody: EditableMelody, nameAr: string): NewMelody {
  return {
    nameAr,
    bpm: melody.bpm,
    notes: melody.notes.map(toSavedNote),
  };
}

function toSavedNote(note: MelodyNote): SavedMelodyNote {
  // Exactly the saved fields: nothing else of the editable note is written.
  return {
    q: note.qIndex,
    beats: note.beats,
    rest: note.rest,
    seconds: note.seconds,
    edited: note.edited,
    cents: note.centsOffset,
    conf: note.confidence,
  };
}

/** A saved melody read back for editing; its tempo counts as chosen, not guessed. */
export function toEditableMelody(saved: Pick<SavedMelody, 'bpm' | 'notes'>): EditableMelody {
  return {
    bpm: saved.bpm,
    bpmGuessed: false,
    notes: saved.notes.map((note) => toEditableNote(note, saved.bpm)),
  };
}

function toEditableNote(note: SavedMelodyNote, bpm: number): MelodyNote {
  const heard = typeof note.seconds === 'number' && Number.isFinite(note.seconds);
  return {
    qIndex: note.q,
    centsOffset: note.cents ?? 0,
    seconds: heard ? (note.seconds as number) : (note.beats * 60) / bpm,
    beats: note.beats,
    rest: note.rest,
    confidence: note.conf ?? 1,
    loose: false,
    // A value with no heard length behind it was set by hand.
    edited: note.edited || !heard,
  };
}
