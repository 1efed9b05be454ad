// Readers for the tests: just enough MusicXML and MIDI parsing to check what
// the writers (and MuseScore, reading and rewriting them) put in a file.

export interface ReadNote {
  readonly measure: number;
  readonly rest: boolean;
  readonly step: string | null;
  readonly alter: number;
  readonly octave: number | null;
  readonly duration: number;
  readonly type: string | null;
  readonly dots: number;
  readonly triplet: boolean;
  readonly accidental: string | null;
  readonly ties: readonly string[];
  readonly tuplets: readonly string[];
}

function text(body: string, tag: string): string | null {
  const m = new RegExp(`<${tag}\\b[^>]*>([^<]*)</${tag}>`, 'u').exec(body);
  return m ? m[1].trim() : null;
}

function attributes(body: string, tag: string, name: string): string[] {
  return [...body.matchAll(new RegExp(`<${tag}\\b[^>]*\\b${name}="([^"]*)"`, 'gu'))].map((m) => m[1]);
}

/** Every note and rest of a single-part score, in order, with the number of its measure. */
export function readMusicXmlNotes(xml: string): ReadNote[] {
  const notes: ReadNote[] = [];
  for (const measure of xml.matchAll(/<measure\b[^>]*?number="([^"]+)"[^>]*>([\s\S]*?)<\/measure>/gu)) {
    for (const note of measure[2].matchAll(/<note\b[^>]*>([\s\S]*?)<\/note>/gu)) {
      const body = note[1];
      const rest = /<rest\b/u.test(body);
      const octave = text(body, 'octave');
      notes.push({
        measure: Number(measure[1]),
        rest,
        step: rest ? null : text(body, 'step'),
        alter: Number(text(body, 'alter') ?? 0),
        octave: octave === null ? null : Number(octave),
        duration: Number(text(body, 'duration')),
        type: text(body, 'type'),
        dots: (body.match(/<dot\s*\/>/gu) ?? []).length,
        triplet: text(body, 'actual-notes') === '3' && text(body, 'normal-notes') === '2',
        accidental: text(body, 'accidental'),
        ties: attributes(body, 'tie', 'type'),
        tuplets: attributes(body, 'tuplet', 'type'),
      });
    }
  }
  return notes;
}

/** The sounding notes of a read score with tied pieces joined, as MIDI keys (alter rounded). */
export function soundingKeys(notes: readonly ReadNote[]): number[] {
  const steps: Record<string, number> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
  return notes
    .filter((n) => !n.rest && !n.ties.includes('stop'))
    .map((n) => (n.octave! + 1) * 12 + steps[n.step!] + Math.round(n.alter));
}

export type MidiEvent =
  | { readonly tick: number; readonly kind: 'meta'; readonly type: number; readonly data: Uint8Array }
  | { readonly tick: number; readonly kind: 'on' | 'off'; readonly channel: number; readonly key: number; readonly velocity: number }
  | { readonly tick: number; readonly kind: 'bend'; readonly channel: number; readonly value: number }
  | { readonly tick: number; readonly kind: 'controller'; readonly channel: number; readonly number: number; readonly value: number };

export interface MidiFileRead {
  readonly format: number;
  readonly tracks: number;
  readonly division: number;
  readonly events: readonly MidiEvent[];
}

function ascii(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(...bytes.subarray(at, at + 4));
}

/** Parses a one-track file strictly: every event must carry its own status byte. */
export function readMidi(bytes: Uint8Array): MidiFileRead {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (ascii(bytes, 0) !== 'MThd' || view.getUint32(4) !== 6) throw new Error('bad header');
  const format = view.getUint16(8);
  const tracks = view.getUint16(10);
  const division = view.getUint16(12);
  if (ascii(bytes, 14) !== 'MTrk') throw new Error('bad track header');
  const end = 22 + view.getUint32(18);
  if (end !== bytes.length) throw new Error(`track length ${end} does not match file length ${bytes.length}`);
  let at = 22;
  const readVariable = (): number => {
    let value = 0;
    for (;;) {
      const b = bytes[at++];
      value = (value << 7) | (b & 0x7f);
      if (!(b & 0x80)) return value;
    }
  };
  const events: MidiEvent[] = [];
  let tick = 0;
  while (at < end) {
    tick += readVariable();
    const status = bytes[at++];
    if (status === 0xff) {
      const type = bytes[at++];
      const length = readVariable();
      events.push({ tick, kind: 'meta', type, data: bytes.slice(at, at + length) });
      at += length;
    } else if (status >= 0x80 && status < 0xf0) {
      const channel = status & 0x0f;
      const a = bytes[at++];
      const b = bytes[at++];
      if (a > 0x7f || b > 0x7f) throw new Error(`data byte with the top bit set at ${at}`);
      switch (status & 0xf0) {
        case 0x90:
          events.push({ tick, kind: b === 0 ? 'off' : 'on', channel, key: a, velocity: b });
          break;
        case 0x80:
          events.push({ tick, kind: 'off', channel, key: a, velocity: b });
          break;
        case 0xe0:
          events.push({ tick, kind: 'bend', channel, value: a | (b << 7) });
          break;
        case 0xb0:
          events.push({ tick, kind: 'controller', channel, number: a, value: b });
          break;
        default:
          throw new Error(`unexpected status ${status.toString(16)}`);
      }
    } else throw new Error(`no status byte at ${at - 1}`);
  }
  return { format, tracks, division, events };
}
