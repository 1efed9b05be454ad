import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { crc32 } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { MODEL_FILE, handLandmarkerTask, storedZip, visionFiles, withImageMetadata } from './visionAssets.ts';

const NODE_MODULES = resolve(import.meta.dirname, '../../node_modules');
const HANDS = join(NODE_MODULES, '@mediapipe/hands');

/** A flatbuffer table, read field by field. */
class Table {
  constructor(
    readonly v: DataView,
    readonly at: number,
  ) {}
  private slot(field: number): number {
    const vt = this.at - this.v.getInt32(this.at, true);
    return 4 + 2 * field < this.v.getUint16(vt, true) ? this.v.getUint16(vt + 4 + 2 * field, true) : 0;
  }
  has(field: number) {
    return this.slot(field) !== 0;
  }
  private target(field: number) {
    const at = this.at + this.slot(field);
    return at + this.v.getUint32(at, true);
  }
  /** A scalar field; an absent one has the default, 0. */
  u8(field: number) {
    return this.has(field) ? this.v.getUint8(this.at + this.slot(field)) : 0;
  }
  u32(field: number) {
    return this.has(field) ? this.v.getUint32(this.at + this.slot(field), true) : 0;
  }
  table(field: number) {
    return new Table(this.v, this.target(field));
  }
  string(field: number) {
    const at = this.target(field);
    return new TextDecoder().decode(new Uint8Array(this.v.buffer, this.v.byteOffset + at + 4, this.v.getUint32(at, true)));
  }
  /** A vector's elements' positions and its bytes' start. */
  vector(field: number) {
    const at = this.target(field);
    return { length: this.v.getUint32(at, true), start: at + 4 };
  }
  tables(field: number) {
    const { length, start } = this.vector(field);
    return Array.from({ length }, (_, i) => new Table(this.v, start + 4 * i + this.v.getUint32(start + 4 * i, true)));
  }
  floats(field: number) {
    const { length, start } = this.vector(field);
    return Array.from({ length }, (_, i) => this.v.getFloat32(start + 4 * i, true));
  }
  bytes(field: number) {
    const { length, start } = this.vector(field);
    return new Uint8Array(this.v.buffer, this.v.byteOffset + start, length);
  }
}

function root(bytes: Uint8Array, identifier: string) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  expect(new TextDecoder().decode(bytes.subarray(4, 8))).toBe(identifier);
  return new Table(v, v.getUint32(0, true));
}

/** What a TFLite model carries, to compare before and after. */
function contents(model: Uint8Array) {
  const m = root(model, 'TFL3');
  const buffers = m.tables(4).map((b) => (b.has(0) ? b.bytes(0) : new Uint8Array()));
  const subgraph = m.tables(2)[0];
  const tensors = subgraph.tables(0).map((t) => ({ name: t.string(3), buffer: t.u32(2) }));
  return {
    version: m.u32(0),
    description: m.string(3),
    operators: m.vector(1).length,
    buffers,
    tensors,
    metadata: m.tables(6).map((e) => ({ name: e.string(0), buffer: e.u32(1) })),
  };
}

function unzip(zip: Uint8Array) {
  const v = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.length - 22;
  expect(v.getUint32(end, true)).toBe(0x06054b50);
  const count = v.getUint16(end + 10, true);
  let at = v.getUint32(end + 16, true);
  const files = new Map<string, Uint8Array>();
  for (let i = 0; i < count; i++) {
    expect(v.getUint32(at, true)).toBe(0x02014b50);
    const nameLength = v.getUint16(at + 28, true);
    const name = new TextDecoder().decode(zip.subarray(at + 46, at + 46 + nameLength));
    const local = v.getUint32(at + 42, true);
    expect(v.getUint16(local + 8, true)).toBe(0); // stored
    const size = v.getUint32(local + 18, true);
    const dataAt = local + 30 + v.getUint16(local + 26, true);
    const data = zip.subarray(dataAt, dataAt + size);
    expect(crc32(data)).toBe(v.getUint32(local + 14, true));
    files.set(name, data);
    at += 46 + nameLength + v.getUint16(at + 30, true) + v.getUint16(at + 32, true);
  }
  return files;
}

describe('the hand landmarker bundle', () => {
  const task = handLandmarkerTask(HANDS);
  const files = unzip(task);

  it('holds the palm detector and the landmark model under the names the landmarker opens', () => {
    expect([...files.keys()]).toEqual(['hand_detector.tflite', 'hand_landmarks_detector.tflite']);
  });

  it.each([
    ['hand_detector.tflite', 192],
    ['hand_landmarks_detector.tflite', 224],
  ])('gives %s image metadata (RGB, 0–255 to 0–1) and keeps the model itself byte for byte', (name, side) => {
    const model = files.get(name)!;
    const original =
      name === 'hand_landmarks_detector.tflite'
        ? readFileSync(join(HANDS, 'hand_landmark_full.tflite'))
        : packed(readFileSync(join(HANDS, 'hands_solution_packed_assets_loader.js'), 'utf8'));
    const before = contents(original);
    const after = contents(model);

    // The input picture's size, read from the moved subgraph.
    const input = root(model, 'TFL3').tables(2)[0];
    const inputTensor = input.tables(0)[input.v.getInt32(input.vector(1).start, true)];
    const shape = inputTensor.vector(0);
    const dims = Array.from({ length: shape.length }, (_, i) => inputTensor.v.getInt32(shape.start + 4 * i, true));
    expect(dims).toEqual([1, side, side, 3]);

    expect(after.version).toBe(before.version);
    expect(after.description).toBe(before.description);
    expect(after.operators).toBe(before.operators);
    expect(after.tensors).toEqual(before.tensors);
    expect(after.buffers.length).toBe(before.buffers.length + 1);
    before.buffers.forEach((data, i) => {
      expect(Buffer.compare(after.buffers[i], data), `buffer ${i}`).toBe(0);
      // Weights may be read in place: each keeps its alignment to 16 bytes.
      const offset = (b: Uint8Array, whole: Uint8Array) => (b.byteOffset - whole.byteOffset) % 16;
      if (data.length) expect(offset(after.buffers[i], model), `buffer ${i}`).toBe(offset(data, original));
    });
    expect((after.buffers.at(-1)!.byteOffset - model.byteOffset) % 16).toBe(0);
    expect(after.metadata.slice(0, -1)).toEqual(before.metadata);
    expect(after.metadata.at(-1)).toEqual({ name: 'TFLITE_METADATA', buffer: before.buffers.length });

    const metadata = root(after.buffers.at(-1)!, 'M001');
    expect(metadata.string(7)).toBe('1.0.0');
    const tensor = metadata.tables(3)[0].tables(2)[0];
    const content = tensor.table(3);
    expect(content.u8(0)).toBe(2); // ImageProperties
    expect(content.table(1).u8(0)).toBe(1); // RGB
    const [unit] = tensor.tables(4);
    expect(unit.u8(0)).toBe(1); // NormalizationOptions
    expect(unit.table(1).floats(0)).toEqual([0]);
    expect(unit.table(1).floats(1)).toEqual([255]);
  });

  it('adds the metadata only once', () => {
    const model = files.get('hand_detector.tflite')!;
    expect(withImageMetadata(model, 'again')).toBe(model);
  });

  it('puts the kit module, its runtimes and the bundle under vision/', () => {
    const paths = visionFiles(NODE_MODULES).map((f) => f.path);
    expect(paths).toEqual([
      'vision/vision_bundle.mjs',
      'vision/wasm/vision_wasm_internal.js',
      'vision/wasm/vision_wasm_internal.wasm',
      'vision/wasm/vision_wasm_nosimd_internal.js',
      'vision/wasm/vision_wasm_nosimd_internal.wasm',
      `vision/${MODEL_FILE}`,
    ]);
  });
});

function packed(loader: string): Uint8Array {
  const { files } = JSON.parse(/loadPackage\((\{.*\})\);/u.exec(loader)![1]) as {
    files: Array<{ filename: string; start: number; end: number }>;
  };
  const entry = files.find((f) => f.filename.endsWith('/palm_detection_full.tflite'))!;
  return readFileSync(join(HANDS, 'hands_solution_packed_assets.data')).subarray(entry.start, entry.end);
}

describe('storedZip', () => {
  it('writes entries a zip reader finds with their bytes and checksums', () => {
    const a = new TextEncoder().encode('first file');
    const b = new Uint8Array(1000).map((_, i) => i % 251);
    const files = unzip(storedZip([
      { name: 'a.txt', data: a },
      { name: 'dir/b.bin', data: b },
    ]));
    expect([...files.keys()]).toEqual(['a.txt', 'dir/b.bin']);
    expect(Buffer.compare(files.get('dir/b.bin')!, b)).toBe(0);
    expect(new TextDecoder().decode(files.get('a.txt')!)).toBe('first file');
  });
});
