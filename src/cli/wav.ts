// WAV reader for the command-line tools: RIFF/WAVE with 16/24/32-bit integer
// PCM or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE. Gives the first
// channel only, because the analysis is mono.
//
// The header is walked through positioned reads of a few bytes each, and the
// samples come out in pieces of a bounded size, so a recording of any length
// is never held whole. `readWav` does the same over bytes already in memory.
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
// - Chunks are padded to an even size with a zero byte, but some writers leave
//   the pad out; where a chunk id stands in its place, it is taken as missing.

export interface WavAudio {
  sampleRate: number;
  channels: number;
  /** The first channel, full scale = 1.0. */
  samples: Float32Array;
}

export class WavError extends Error {
  override name = 'WavError';
}

/** Where a WAV's bytes come from: positioned reads, so that a file need not be held whole. */
export interface ByteSource {
  readonly size: number;
  /**
   * Up to `length` bytes from `position`; fewer only at the end of the source.
   * They may be overwritten by the next read, so they are used at once.
   */
  read(position: number, length: number): Uint8Array;
}

export function bytesSource(bytes: Uint8Array): ByteSource {
  return { size: bytes.byteLength, read: (position, length) => bytes.subarray(position, position + length) };
}

export interface WavHeader {
  sampleRate: number;
  channels: number;
  /** Where the sample data starts and how many bytes of it the file holds. */
  dataStart: number;
  dataSize: number;
  /** Whole frames in the data. */
  frames: number;
  format: Format;
}

/** The largest piece of sample data read at once, in bytes (whole frames are read, at least one). */
export const PIECE_BYTES = 1 << 16;

const FORMAT_PCM = 1;
const FORMAT_FLOAT = 3;
const FORMAT_EXTENSIBLE = 0xfffe;
// The fields read from a 'fmt ' chunk all lie in its first 40 bytes.
const FMT_READ = 40;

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

export interface Format {
  tag: number;
  channels: number;
  sampleRate: number;
  bits: number;
}

export function readWav(bytes: Uint8Array): WavAudio {
  const source = bytesSource(bytes);
  const header = readWavHeader(source);
  const samples = new Float32Array(header.frames);
  let at = 0;
  for (const piece of wavPieces(source, header)) {
    samples.set(piece, at);
    at += piece.length;
  }
  return { sampleRate: header.sampleRate, channels: header.channels, samples };
}

/** Walks the chunks up to the format and the data; reads only chunk headers and the format's fields. */
export function readWavHeader(source: ByteSource): WavHeader {
  const size = source.size;
  const head = view(source.read(0, 12));
  if (size < 12 || head.byteLength < 12 || fourcc(head, 0) !== 'RIFF' || fourcc(head, 8) !== 'WAVE') {
    throw new WavError('not a RIFF/WAVE file');
  }

  let format: Format | undefined;
  let dataStart = -1;
  let dataSize = 0;
  let at = 12;
  while (at + 8 <= size && (format === undefined || dataStart < 0)) {
    const chunk = view(source.read(at, 8));
    if (chunk.byteLength < 8) break;
    const id = fourcc(chunk, 0);
    const declared = chunk.getUint32(4, true);
    const body = at + 8;
    const available = size - body;
    if (id === 'data') {
      dataStart = body;
      dataSize = Math.min(declared, available);
    } else if (declared > available) {
      throw new WavError(`truncated '${printable(id)}' chunk: it claims ${declared} bytes but the file holds ${available}`);
    } else if (id === 'fmt ') {
      format = readFormat(view(source.read(body, Math.min(declared, FMT_READ))), declared);
    }
    at = nextChunk(source, body + declared, declared);
  }

  if (format === undefined) throw new WavError("no 'fmt ' chunk");
  if (dataStart < 0) throw new WavError("no 'data' chunk");
  const frames = Math.floor(dataSize / frameBytes(format));
  return { sampleRate: format.sampleRate, channels: format.channels, dataStart, dataSize, frames, format };
}

/**
 * Where the chunk after one ending at `end` starts: after the pad byte of an
 * odd size, unless it is missing. A pad byte is zero; a chunk id found in its
 * place instead means the writer left it out.
 */
function nextChunk(source: ByteSource, end: number, declared: number): number {
  if ((declared & 1) === 0) return end;
  const padMissing = end < source.size && source.read(end, 1)[0] !== 0 && looksLikeChunkId(source, end);
  return padMissing ? end : end + 1;
}

function looksLikeChunkId(source: ByteSource, at: number): boolean {
  if (at + 8 > source.size) return false;
  const id = source.read(at, 4);
  return id.length === 4 && id.every((b) => b >= 0x20 && b <= 0x7e);
}

/**
 * The first channel, in pieces of at most `pieceBytes` bytes of data each
 * (rounded down to whole frames, and at least one frame). Ends early, with
 * what was read, when the source holds less than its header said.
 */
export function* wavPieces(source: ByteSource, header: WavHeader, pieceBytes: number = PIECE_BYTES): Generator<Float32Array> {
  const frame = frameBytes(header.format);
  const framesPerPiece = Math.max(1, Math.floor(pieceBytes / frame));
  for (let done = 0; done < header.frames; ) {
    const want = Math.min(framesPerPiece, header.frames - done);
    const bytes = source.read(header.dataStart + done * frame, want * frame);
    const got = Math.floor(bytes.byteLength / frame);
    if (got === 0) return;
    yield decode(view(bytes), got, header.format);
    done += got;
    if (got < want) return;
  }
}

function view(bytes: Uint8Array): DataView {
  // Node Buffers are often slices of a shared pool: honour byteOffset.
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

function readFormat(view: DataView, size: number): Format {
  if (size < 16) throw new WavError(`'fmt ' chunk is too short (${size} bytes, at least 16 needed)`);
  let tag = view.getUint16(0, true);
  const channels = view.getUint16(2, true);
  const sampleRate = view.getUint32(4, true);
  const bits = view.getUint16(14, true);

  if (tag === FORMAT_EXTENSIBLE) {
    if (size < 40) throw new WavError(`extensible 'fmt ' chunk is too short (${size} bytes, 40 needed)`);
    tag = view.getUint16(24, true);
    for (let i = 0; i < SUBFORMAT_TAIL.length; i++) {
      if (view.getUint8(26 + i) !== SUBFORMAT_TAIL[i]) {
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

// Frames are channels × container width; the header's block align is not trusted.
function frameBytes(f: Format): number {
  return f.channels * (f.bits / 8);
}

function decode(view: DataView, count: number, f: Format): Float32Array {
  const frame = frameBytes(f);
  const out = new Float32Array(count);
  let at = 0;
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
