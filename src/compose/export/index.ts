// Saved melodies written out for other programs: MusicXML for notation
// programs and a standard MIDI file for players and sequencers.
export { exportableFromEditable, type ExportableMelody, type ExportedFile } from './layout.ts';
export { musicXmlFile, toMusicXml, MUSICXML_MIME, type MusicXmlOptions } from './musicxml.ts';
export { midiFile, toMidi, MIDI_MIME, type MidiOptions } from './midi.ts';
