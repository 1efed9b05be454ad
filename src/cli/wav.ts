// WAV reader for the command-line tools: RIFF/WAVE with 16/24/32-bit integer
// PCM or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE. Returns the first
// channel only, because the analysis is mono.
//
// Size policy for hostile or unfinished files:
// - A chunk before the data that claims more bytes than the file holds is an
//   error ("truncated").
// - The data chunk alone is clamped to what the file holds. Writers that
//   stream to a pipe leave 0xFFFFFFFF (or another placeholder) there, and a
//   recording cut short has the same shape; reading what is present is the
//   useful answer. A trailing partial frame is dropped.
// - The RIFF size field is ignored for the same reason; chunks are walked up to
//   the end of the file, and bytes too few for a chunk header are ignored.

export interface WavAudio {
  sampleRate: number;
  channels: number;
  /** The first channel, full scale = 1.0. */
  samples: Float32Array;
}

export class WavError extends Error {
  override name = 'WavError';
}

const FORMAT_PCM = 1;
const FORMAT_FLOAT = 3;
const FORMAT_EXTENSIBLE = 0xfffe;

// Known tags, only to name them in the error.
const FORMAT_NAMES: Record<number, string> = {
  2: 'Microsoft ADPCM',
  6: 'A-law',
  7: 'mu-law',
  0x11: 'IMA ADPCM',
  0x31: 'GSM 6.10',
  0x50: 'MPEG',
  0x55: 'MPEG Layer 3',
};

// Bytes 2..15 of every KSDATAFORMAT_SUBTYPE_* GUID built from a format tag.
const SUBFORMAT_TAIL = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

interface Format {
  tag: number;
  channels: number;
  sampleRate: number;
  bits: number;
}

export function readWav(bytes: Uint8Array): WavAudio {
  // Node Buffers are often slices of a shared pool: honour byteOffset.
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const size = bytes.byteLength;
  if (size < 12 || fourcc(view, 0) !== 'RIFF' || fourcc(view, 8) !== 'WAVE') {
    throw new WavError('not a RIFF/WAVE file');
  }

  let format: Format | undefined;
  let dataStart = -1;
  let dataSize = 0;
  let at = 12;
  while (at + 8 <= size && (format === undefined || dataStart < 0)) {
    const id = fourcc(view, at);
    const declared = view.getUint32(at + 4, true);
    const body = at + 8;
    const available = size - body;
    if (id === 'data') {
      dataStart = body;
      dataSize = Math.min(declared, available);
    } else if (declared > available) {
      throw new WavError(`truncated '${printable(id)}' chunk: it claims ${declared} bytes but the file holds ${available}`);
    } else if (id === 'fmt ') {
      format = readFormat(view, body, declared);
    }
    // Chunks are padded to an even size; the pad byte is not counted.
    at = body + declared + (declared & 1);
  }

  if (format === undefined) throw new WavError("no 'fmt ' chunk");
  if (dataStart < 0) throw new WavError("no 'data' chunk");
  return { sampleRate: format.sampleRate, channels: format.channels, samples: decode(view, dataStart, dataSize, format) };
}

function readFormat(view: DataView, at: number, size: number): Format {
  if (size < 16) throw new WavError(`'fmt ' chunk is too short (${size} bytes, at least 16 needed)`);
  let tag = view.getUint16(at, true);
  const channels = view.getUint16(at + 2, true);
  const sampleRate = view.getUint32(at + 4, true);
  const bits = view.getUint16(at + 14, true);

  if (tag === FORMAT_EXTENSIBLE) {
    if (size < 40) throw new WavError(`extensible 'fmt ' chunk is too short (${size} bytes, 40 needed)`);
    tag = view.getUint16(at + 24, true);
    for (let i = 0; i < SUBFORMAT_TAIL.length; i++) {
      if (view.getUint8(at + 26 + i) !== SUBFORMAT_TAIL[i]) {
        throw new WavError('unsupported WAV encoding: unknown extensible subformat');
      }
    }
  }

  if (channels === 0) throw new WavError('WAV header declares zero channels');
  if (sampleRate === 0) throw new WavError('WAV header declares a sample rate of zero');
  const supported = (tag === FORMAT_PCM && (bits === 16 || bits === 24 || bits === 32)) || (tag === FORMAT_FLOAT && bits === 32);
  if (!supported) {
    throw new WavError(`unsupported WAV encoding: ${describe(tag, bits)} (supported: 16, 24 or 32-bit PCM, 32-bit float)`);
  }
  return { tag, channels, sampleRate, bits };
}

function decode(view: DataView, start: number, size: number, f: Format): Float32Array {
  const width = f.bits / 8;
  // Frames are channels × container width; the header's block align is not trusted.
  const frame = f.channels * width;
  const count = Math.floor(size / frame);
  const out = new Float32Array(count);
  let at = start;
  if (f.tag === FORMAT_FLOAT) {
    for (let i = 0; i < count; i++, at += frame) out[i] = view.getFloat32(at, true);
  } else if (f.bits === 16) {
    for (let i = 0; i < count; i++, at += frame) out[i] = view.getInt16(at, true) / 0x8000;
  } else if (f.bits === 24) {
    for (let i = 0; i < count; i++, at += frame) {
      const u = view.getUint8(at) | (view.getUint8(at + 1) << 8) | (view.getInt8(at + 2) << 16);
      out[i] = u / 0x800000;
    }
  } else {
    for (let i = 0; i < count; i++, at += frame) out[i] = view.getInt32(at, true) / 0x80000000;
  }
  return out;
}

function describe(tag: number, bits: number): string {
  if (tag === FORMAT_PCM) return `${bits}-bit PCM`;
  if (tag === FORMAT_FLOAT) return `${bits}-bit float`;
  const name = FORMAT_NAMES[tag];
  const code = `0x${tag.toString(16).padStart(4, '0')}`;
  return name ? `${name} (format ${code})` : `format ${code}`;
}

function fourcc(view: DataView, at: number): string {
  return String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));
}

function printable(id: string): string {
  return id.replace(/[^\x20-\x7e]/g, '?');
}
