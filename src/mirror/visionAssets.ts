// The hand tracker's detector files, put beside the interface at build time
// so that nothing is fetched from anywhere but our own origin:
//
//   vision/vision_bundle.mjs the landmarker's module, loaded by the tracker on
//                            its first start
//   vision/wasm/             the landmarker's WebAssembly runtime, as
//                            @mediapipe/tasks-vision ships it (with and
//                            without SIMD: its loader picks one)
//   vision/hand_landmarker.task
//                            the model bundle the landmarker opens: a zip of
//                            the palm detector and the hand-landmark model
//
// @mediapipe/tasks-vision ships no model. @mediapipe/hands does: the
// hand-landmark model as a file of its own, and the palm detector inside the
// packed data file its own runtime loads. Those models carry no TFLite
// metadata, and the landmarker refuses a float model without the metadata
// that says how to scale the picture into its input, so each model is given
// that one record here: pixels 0–255 scaled to 0–1 (mean 0, std 255), RGB,
// which is what both models were trained on.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { crc32 } from 'node:zlib';
import type { Plugin } from 'vite';

export const VISION_DIR = 'vision';
export const MODEL_FILE = 'hand_landmarker.task';

/** The runtime files the landmarker's fileset resolver may ask for (with and without SIMD). */
const RUNTIME_FILES = /^vision_wasm(_nosimd)?_internal\.(js|wasm)$/u;

export interface VisionFile {
  /** Path under the interface's root, e.g. "vision/wasm/vision_wasm_internal.wasm". */
  readonly path: string;
  readonly data: Uint8Array;
}

/** Every file the tracker needs under the assets root, made from the installed npm packages. */
export function visionFiles(nodeModules: string): VisionFile[] {
  const kitDir = join(nodeModules, '@mediapipe/tasks-vision');
  // Its source map is not shipped; the line naming it would only ask for a missing file.
  const module = readFileSync(join(kitDir, 'vision_bundle.mjs'), 'utf8').replace(/\n\/\/# sourceMappingURL=\S+\s*$/u, '\n');
  const runtimeDir = join(kitDir, 'wasm');
  const runtime = readdirSync(runtimeDir)
    .filter((name) => RUNTIME_FILES.test(name))
    .sort()
    .map((name) => ({ path: `${VISION_DIR}/wasm/${name}`, data: readFileSync(join(runtimeDir, name)) }));
  if (runtime.length === 0) throw new Error(`no landmarker runtime in ${runtimeDir}`);
  return [
    { path: `${VISION_DIR}/vision_bundle.mjs`, data: new TextEncoder().encode(module) },
    ...runtime,
    { path: `${VISION_DIR}/${MODEL_FILE}`, data: handLandmarkerTask(join(nodeModules, '@mediapipe/hands')) },
  ];
}

/** The landmarker's model bundle, from the models @mediapipe/hands ships. */
export function handLandmarkerTask(handsDir: string): Uint8Array {
  const detector = packedAsset(handsDir, 'palm_detection_full.tflite');
  const landmarks = readFileSync(join(handsDir, 'hand_landmark_full.tflite'));
  return storedZip([
    { name: 'hand_detector.tflite', data: withImageMetadata(detector, 'palm detector') },
    { name: 'hand_landmarks_detector.tflite', data: withImageMetadata(landmarks, 'hand landmarks') },
  ]);
}

/** One file out of @mediapipe/hands' packed data file, found through the table its loader script carries. */
function packedAsset(handsDir: string, file: string): Uint8Array {
  const loader = readFileSync(join(handsDir, 'hands_solution_packed_assets_loader.js'), 'utf8');
  const table = /loadPackage\((\{.*\})\);/u.exec(loader)?.[1];
  if (!table) throw new Error('the packed data table of @mediapipe/hands was not found');
  const { files } = JSON.parse(table) as { files: Array<{ filename: string; start: number; end: number }> };
  const entry = files.find((f) => f.filename.endsWith(`/${file}`));
  if (!entry) throw new Error(`@mediapipe/hands packs no ${file}`);
  const data = readFileSync(join(handsDir, 'hands_solution_packed_assets.data'));
  return data.subarray(entry.start, entry.end);
}

// ---------------------------------------------------------------------------
// A zip with every entry stored, not deflated: the runtime reads the models
// straight out of the bundle, and model weights hardly compress anyway.

export function storedZip(entries: ReadonlyArray<{ name: string; data: Uint8Array }>): Uint8Array {
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = new TextEncoder().encode(name);
    const crc = crc32(data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 10, true); // version needed: 1.0, stored
    local.setUint16(10, 0, true); // time
    local.setUint16(12, 0x21, true); // date: 1980-01-01, so the same packages give the same bytes
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, nameBytes.length, true);
    parts.push(new Uint8Array(local.buffer), nameBytes, data);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 10, true);
    entry.setUint16(14, 0x21, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, data.length, true);
    entry.setUint32(24, data.length, true);
    entry.setUint16(28, nameBytes.length, true);
    entry.setUint32(42, offset, true);
    central.push(new Uint8Array(entry.buffer), nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const directory = concat(central);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, directory.length, true);
  end.setUint32(16, offset, true);
  return concat([...parts, directory, new Uint8Array(end.buffer)]);
}

function concat(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Flatbuffers, written front to back. Every reference in a flatbuffer points
// forwards, so an object is laid down before the objects it refers to.

type FbNode =
  | { readonly kind: 'table'; readonly fields: ReadonlyArray<FbField | undefined> }
  | { readonly kind: 'string'; readonly text: string }
  | { readonly kind: 'bytes'; readonly data: Uint8Array; readonly align: number }
  | { readonly kind: 'floats'; readonly values: readonly number[] }
  | { readonly kind: 'vector'; readonly items: readonly FbNode[] }
  /** An object already in the file, at this absolute position. */
  | { readonly kind: 'at'; readonly position: number };

type FbField =
  | { readonly kind: 'u8'; readonly value: number }
  | { readonly kind: 'u32'; readonly value: number }
  | { readonly kind: 'ref'; readonly to: FbNode };

const table = (...fields: Array<FbField | undefined>): FbNode => ({ kind: 'table', fields });
const ref = (to: FbNode): FbField => ({ kind: 'ref', to });
const text = (value: string): FbField => ref({ kind: 'string', text: value });
const vector = (...items: FbNode[]): FbField => ref({ kind: 'vector', items });

class FbWriter {
  private bytes = new Uint8Array(1024);
  length = 0;

  /** `base` is where byte 0 of this writer will sit in the finished file; alignment is counted from the file's start. */
  constructor(private readonly base: number) {}

  result(): Uint8Array {
    return this.bytes.slice(0, this.length);
  }

  private grow(n: number): number {
    const at = this.length;
    if (at + n > this.bytes.length) {
      const next = new Uint8Array(Math.max(this.bytes.length * 2, at + n));
      next.set(this.bytes);
      this.bytes = next;
    }
    this.length += n;
    return at;
  }

  /** Pads until the absolute position plus `ahead` is a multiple of `n`. */
  align(n: number, ahead = 0): void {
    while ((this.base + this.length + ahead) % n !== 0) this.grow(1);
  }

  /** Pads until the length itself is a multiple of `n`. */
  padLength(n: number): void {
    while (this.length % n !== 0) this.grow(1);
  }

  private view(): DataView {
    return new DataView(this.bytes.buffer);
  }

  raw(data: Uint8Array): number {
    const at = this.grow(data.length);
    this.bytes.set(data, at);
    return at;
  }

  u32(value: number): number {
    const at = this.grow(4);
    this.view().setUint32(at, value, true);
    return at;
  }

  /** Points the 4-byte slot at `slot` (both local) at `target` (absolute). */
  patch(slot: number, target: number): void {
    const from = this.base + slot;
    if (target <= from) throw new Error('a flatbuffer reference must point forwards');
    this.view().setUint32(slot, target - from, true);
  }

  /** Lays `node` down with everything it refers to; returns its absolute position. */
  place(node: FbNode): number {
    switch (node.kind) {
      case 'at':
        return node.position;
      case 'string': {
        const utf8 = new TextEncoder().encode(node.text);
        this.align(4);
        const at = this.u32(utf8.length);
        this.raw(utf8);
        this.grow(1);
        return this.base + at;
      }
      case 'bytes': {
        this.align(Math.max(4, node.align), 4);
        const at = this.u32(node.data.length);
        this.raw(node.data);
        return this.base + at;
      }
      case 'floats': {
        this.align(4);
        const at = this.u32(node.values.length);
        for (const v of node.values) this.view().setFloat32(this.grow(4), v, true);
        return this.base + at;
      }
      case 'vector': {
        this.align(4);
        const at = this.u32(node.items.length);
        const slots = node.items.map(() => this.u32(0));
        node.items.forEach((item, i) => this.patch(slots[i], this.place(item)));
        return this.base + at;
      }
      case 'table':
        return this.placeTable(node.fields);
    }
  }

  private placeTable(fields: ReadonlyArray<FbField | undefined>): number {
    // The table: its vtable offset, then the 4-byte fields, then the bytes.
    const offsets: number[] = [];
    let size = 4;
    fields.forEach((f, i) => {
      if (f && f.kind !== 'u8') (offsets[i] = size), (size += 4);
    });
    fields.forEach((f, i) => {
      if (f?.kind === 'u8') (offsets[i] = size), (size += 1);
    });
    this.align(2);
    const vtable = this.grow(4 + 2 * fields.length);
    const v = this.view();
    v.setUint16(vtable, 4 + 2 * fields.length, true);
    v.setUint16(vtable + 2, size, true);
    fields.forEach((f, i) => v.setUint16(vtable + 4 + 2 * i, f ? offsets[i] : 0, true));
    this.align(4);
    const at = this.grow(size);
    this.view().setInt32(at, at - vtable, true);
    const refs: Array<[number, FbNode]> = [];
    fields.forEach((f, i) => {
      if (!f) return;
      const slot = at + offsets[i];
      if (f.kind === 'u8') this.view().setUint8(slot, f.value);
      else if (f.kind === 'u32') this.view().setUint32(slot, f.value, true);
      else refs.push([slot, f.to]);
    });
    for (const [slot, node] of refs) this.patch(slot, this.place(node));
    return this.base + at;
  }
}

// TFLite metadata (schema "M001"): field numbers of the tables used here.
const IMAGE_PROPERTIES = 2; // ContentProperties union member
const NORMALIZATION_OPTIONS = 1; // ProcessUnitOptions union member
const COLOR_SPACE_RGB = 1;

/** The metadata record of an image model whose input takes RGB pixels scaled from 0–255 to 0–1. */
export function imageModelMetadata(name: string): Uint8Array {
  const normalization = table(ref({ kind: 'floats', values: [0] }), ref({ kind: 'floats', values: [255] }));
  const input = table(
    text('image'), // name
    undefined, // description
    undefined, // dimension_names
    ref(table({ kind: 'u8', value: IMAGE_PROPERTIES }, ref(table({ kind: 'u8', value: COLOR_SPACE_RGB })))), // content
    vector(table({ kind: 'u8', value: NORMALIZATION_OPTIONS }, ref(normalization))), // process_units
  );
  const subgraph = table(undefined, undefined, vector(input));
  const model = table(text(name), undefined, undefined, vector(subgraph), undefined, undefined, undefined, text('1.0.0'));
  const out = new FbWriter(0);
  const root = out.u32(0);
  out.raw(new TextEncoder().encode('M001'));
  out.patch(root, out.place(model));
  return out.result();
}

// The TFLite Model table's fields used here.
const MODEL_BUFFERS = 4;
const MODEL_METADATA = 6;

/**
 * The model with one more metadata entry, "TFLITE_METADATA", whose buffer
 * holds `imageModelMetadata(name)`. Everything else stays byte for byte: the
 * new vectors and tables go in right after the root table, in a block whose
 * length keeps every later object's alignment, and the root table's
 * references are moved past it.
 */
export function withImageMetadata(model: Uint8Array, name: string): Uint8Array {
  const v = new DataView(model.buffer, model.byteOffset, model.byteLength);
  if (new TextDecoder().decode(model.subarray(4, 8)) !== 'TFL3') throw new Error('not a TFLite model');
  const root = v.getUint32(0, true);
  const vtable = root - v.getInt32(root, true);
  const vtableSize = v.getUint16(vtable, true);
  const tableEnd = root + v.getUint16(vtable + 2, true);
  const slots = Array.from({ length: (vtableSize - 4) / 2 }, (_, i) => v.getUint16(vtable + 4 + 2 * i, true));
  if (!slots[MODEL_BUFFERS] || !slots[MODEL_METADATA]) throw new Error('the model has no buffers or metadata list');
  if (vtable + vtableSize > root) throw new Error("the model's root table is not laid out as expected");
  const target = (at: number) => at + v.getUint32(at, true);
  const refs = slots.map((o, i) => (o && i !== 0 ? target(root + o) : null));
  if (refs.some((r) => r !== null && r < tableEnd)) throw new Error("the model's root table is not laid out as expected");
  // Objects past the root table move; the only thing before it that they may
  // point back to is the root table's vtable. Refuse a model where any word
  // could be such a pointer, rather than produce a broken one.
  for (let at = tableEnd + (4 - (tableEnd % 4)) % 4; at + 4 <= model.length; at += 4) {
    if (at - v.getInt32(at, true) === vtable) throw new Error('the model shares its root vtable; cannot add metadata');
  }
  const list = (at: number) => Array.from({ length: v.getUint32(at, true) }, (_, i) => target(at + 4 + 4 * i));
  const buffers = list(refs[MODEL_BUFFERS]!);
  const metadata = list(refs[MODEL_METADATA]!);
  if (metadata.some((m) => entryName(v, m) === 'TFLITE_METADATA')) return model;

  const block = (shift: number) => {
    const out = new FbWriter(tableEnd);
    const at = (p: number): FbNode => ({ kind: 'at', position: p + shift });
    const buffersAt = out.place({
      kind: 'vector',
      items: [...buffers.map(at), table(ref({ kind: 'bytes', data: imageModelMetadata(name), align: 16 }))],
    });
    const metadataAt = out.place({
      kind: 'vector',
      items: [...metadata.map(at), table(text('TFLITE_METADATA'), { kind: 'u32', value: buffers.length })],
    });
    // Everything after the block moves by its length, which keeps their alignment.
    out.padLength(16);
    return { bytes: out.result(), buffersAt, metadataAt };
  };
  // The block's length does not depend on where it points, so a first pass
  // with a shift far past it measures it.
  const shift = block(model.length + (1 << 20)).bytes.length;
  const { bytes, buffersAt, metadataAt } = block(shift);
  if (bytes.length !== shift) throw new Error('the metadata block changed size');

  const out = new Uint8Array(model.length + shift);
  out.set(model.subarray(0, tableEnd), 0);
  out.set(bytes, tableEnd);
  out.set(model.subarray(tableEnd), tableEnd + shift);
  const w = new DataView(out.buffer);
  slots.forEach((o, i) => {
    const old = refs[i];
    if (old === null) return;
    const to = i === MODEL_BUFFERS ? buffersAt : i === MODEL_METADATA ? metadataAt : old + shift;
    w.setUint32(root + o, to - (root + o), true);
  });
  return out;
}

function entryName(v: DataView, table: number): string | null {
  const vt = table - v.getInt32(table, true);
  const o = v.getUint16(vt, true) > 4 ? v.getUint16(vt + 4, true) : 0;
  if (!o) return null;
  const s = table + o + v.getUint32(table + o, true);
  return new TextDecoder().decode(new Uint8Array(v.buffer, v.byteOffset + s + 4, v.getUint32(s, true)));
}

// ---------------------------------------------------------------------------

const MIME: Record<string, string> = { js: 'text/javascript', mjs: 'text/javascript', wasm: 'application/wasm', task: 'application/octet-stream' };

/**
 * Puts the tracker's files under vision/ in the built interface, and serves
 * the same files from the development server.
 */
export function visionAssets(root: string): Plugin {
  const nodeModules = resolve(root, 'node_modules');
  let files: VisionFile[] | null = null;
  const all = () => (files ??= visionFiles(nodeModules));
  return {
    name: 'ludra-vision-assets',
    generateBundle() {
      for (const file of all()) this.emitFile({ type: 'asset', fileName: file.path, source: file.data });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = decodeURIComponent((req.url ?? '').split('?')[0]).replace(/^\//u, '');
        if (!path.startsWith(`${VISION_DIR}/`)) return next();
        const file = all().find((f) => f.path === path);
        if (!file) return next();
        res.setHeader('Content-Type', MIME[path.split('.').pop() ?? ''] ?? 'application/octet-stream');
        res.setHeader('Content-Length', String(file.data.length));
        res.end(req.method === 'HEAD' ? undefined : file.data);
      });
    },
  };
}
