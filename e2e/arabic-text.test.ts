// The interface's Arabic face must draw the same in the desktop web view
// (the system WebKitGTK, its own text shaping) as in Chromium. A face whose
// dots and marks are separate glyphs placed by vertical offsets came out with
// every dot off its letter in the web view while Chromium drew it cleanly, so
// the same words are drawn large in both engines and their ink compared: the
// small pieces (dots, hamza, shadda) must sit at the same place relative to
// the letters' bodies, and the bodies at the same height in the line.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDisplay, type Display } from './desktop.ts';
import { ROOT, SCREENSHOTS, launch } from './harness.ts';

const SIZE = 96;
const WORDS: Array<{ text: string; weight: number }> = [
  { text: 'الدوزان', weight: 400 },
  { text: 'تلحين', weight: 400 },
  { text: 'مكتبتي', weight: 400 },
  { text: 'الإعدادات', weight: 400 },
  { text: 'تقدّمي', weight: 400 },
  { text: 'مكتبتي', weight: 700 },
];

/** The font style sheets the interface imports, and its text face, read from the interface itself. */
function interfaceFonts(): { sheets: string[]; family: string } {
  const main = readFileSync(join(ROOT, 'src', 'main.tsx'), 'utf8');
  const sheets = [...main.matchAll(/^import '(@fontsource\/[^']+\.css)';$/gmu)].map((m) => m[1]);
  const base = readFileSync(join(ROOT, 'src', 'styles', 'base.css'), 'utf8');
  const family = /--font:\s*([^;]+);/u.exec(base)?.[1];
  if (sheets.length === 0 || !family) throw new Error('the interface names no font style sheet or face');
  return { sheets, family };
}

function testPage(): string {
  const { sheets, family } = interfaceFonts();
  const links = sheets.map((s) => `<link rel="stylesheet" href="/modules/${s}">`).join('');
  const words = WORDS.map(
    (w, i) => `<div><span id="w${i}" style="font-weight:${w.weight}">${w.text}</span></div>`,
  ).join('');
  return (
    `<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8">${links}` +
    `<style>body{margin:0;background:#fff;color:#000;font-family:${family};font-size:${SIZE}px;line-height:1.7}` +
    `span{display:inline-block;padding:${SIZE / 4}px}</style></head><body>${words}</body></html>`
  );
}

async function servePage(): Promise<{ server: Server; url: string }> {
  const page = testPage();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (path === '/') {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      res.end(page);
      return;
    }
    const file = join(ROOT, 'node_modules', path.replace(/^\/modules\//u, ''));
    if (!path.startsWith('/modules/@fontsource/') || path.includes('..') || !existsSync(file)) {
      res.statusCode = 404;
      res.end();
      return;
    }
    const types: Record<string, string> = { '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' };
    res.setHeader('content-type', types[extname(file)] ?? 'application/octet-stream');
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return { server, url: `http://127.0.0.1:${address.port}/` };
}

// --- reading the screenshots

interface Gray {
  width: number;
  height: number;
  /** 0 (black) .. 255 (white) */
  pixels: Uint8Array;
}

/** Decodes an 8-bit, non-interlaced PNG (gray, RGB or RGBA) into gray levels. */
function decodePng(png: Buffer): Gray {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const depth = png[24];
  const colour = png[25];
  const channels = ({ 0: 1, 2: 3, 4: 2, 6: 4 } as Record<number, number>)[colour];
  if (depth !== 8 || !channels || png[28] !== 0) throw new Error(`unsupported PNG (depth ${depth}, colour ${colour})`);
  const chunks: Buffer[] = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const rows = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let v = src[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = v & 255;
    }
  }
  const pixels = new Uint8Array(width * height);
  for (let i = 0; i < width * height; i++) {
    const p = i * channels;
    pixels[i] = channels >= 3 ? Math.round((rows[p] + rows[p + 1] + rows[p + 2]) / 3) : rows[p];
  }
  return { width, height, pixels };
}

interface Blob {
  area: number;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The connected pieces of ink (8-neighbour), darker than mid grey so antialiasing does not join them. */
function inkBlobs(image: Gray): Blob[] {
  const { width, height, pixels } = image;
  const seen = new Uint8Array(width * height);
  const blobs: Blob[] = [];
  for (let start = 0; start < pixels.length; start++) {
    if (seen[start] || pixels[start] >= 128) continue;
    const blob: Blob = { area: 0, left: width, top: height, right: 0, bottom: 0 };
    const stack = [start];
    seen[start] = 1;
    while (stack.length > 0) {
      const i = stack.pop()!;
      const x = i % width;
      const y = (i - x) / width;
      blob.area++;
      blob.left = Math.min(blob.left, x);
      blob.right = Math.max(blob.right, x + 1);
      blob.top = Math.min(blob.top, y);
      blob.bottom = Math.max(blob.bottom, y + 1);
      for (let dy = -1; dy <= 1; dy++) {
        for (let dx = -1; dx <= 1; dx++) {
          const nx = x + dx;
          const ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const j = ny * width + nx;
          if (!seen[j] && pixels[j] < 128) {
            seen[j] = 1;
            stack.push(j);
          }
        }
      }
    }
    if (blob.area >= 4) blobs.push(blob);
  }
  return blobs;
}

interface Shape {
  /** the top of the letters' bodies below the element's top, in ems */
  bodyTop: number;
  /** the centres of the small pieces, from the bodies' right and top edges, in ems */
  marks: Array<{ x: number; y: number }>;
}

/** A word's ink as what misplaced marks change, measured against the letters' bodies. */
function shapeOf(png: Buffer): Shape {
  const blobs = inkBlobs(decodePng(png));
  const largest = Math.max(...blobs.map((b) => b.area));
  const bodies = blobs.filter((b) => b.area >= largest * 0.12);
  const marks = blobs.filter((b) => b.area < largest * 0.12);
  const right = Math.max(...bodies.map((b) => b.right));
  const top = Math.min(...bodies.map((b) => b.top));
  return {
    bodyTop: top / SIZE,
    marks: marks
      .map((b) => ({ x: (right - (b.left + b.right) / 2) / SIZE, y: ((b.top + b.bottom) / 2 - top) / SIZE }))
      .sort((a, b) => a.x - b.x),
  };
}

/** What differs between two drawings of one word, beyond antialiasing; empty when they agree. */
function differences(webview: Shape, chromium: Shape): string[] {
  const tolerance = 0.06;
  const found: string[] = [];
  const drop = webview.bodyTop - chromium.bodyTop;
  if (Math.abs(drop) > tolerance)
    found.push(`letters sit ${Math.abs(drop * SIZE).toFixed(0)} px ${drop > 0 ? 'lower' : 'higher'} in the line`);
  if (webview.marks.length !== chromium.marks.length)
    found.push(`${webview.marks.length} dots and marks instead of ${chromium.marks.length}`);
  for (const mark of chromium.marks) {
    const nearest = Math.min(...webview.marks.map((m) => Math.hypot(m.x - mark.x, m.y - mark.y)));
    if (!(nearest <= tolerance))
      found.push(`the mark at (${mark.x.toFixed(2)}, ${mark.y.toFixed(2)}) em is ${nearest.toFixed(2)} em off`);
  }
  return found;
}

// --- the desktop web view through WebKitWebDriver

function webViewBrowser(): string {
  const lib = '/usr/lib';
  for (const dir of readdirSync(lib)) {
    const candidate = join(lib, dir, 'webkitgtk-6.0', 'MiniBrowser');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('no WebKitGTK 6.0 MiniBrowser');
}

class WebView {
  private constructor(
    private readonly child: ChildProcess,
    private readonly base: string,
  ) {}

  static async start(env: NodeJS.ProcessEnv): Promise<WebView> {
    const port = 5600 + Math.floor(Math.random() * 1000);
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
    const root = `http://127.0.0.1:${port}`;
    for (const end = Date.now() + 10_000; ; ) {
      if (await fetch(`${root}/status`).then((r) => r.ok, () => false)) break;
      if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
      await new Promise((r) => setTimeout(r, 100));
    }
    const options = { binary: webViewBrowser(), args: ['--automation'] };
    const created = await fetch(`${root}/session`, {
      method: 'POST',
      body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': options } } }),
    }).then((r) => r.json());
    const session = created.value?.sessionId;
    if (!session) throw new Error(`no WebDriver session: ${JSON.stringify(created)}`);
    return new WebView(child, `${root}/session/${session}`);
  }

  async call(method: string, path: string, body?: unknown): Promise<any> {
    const r = await fetch(`${this.base}${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async elementShot(css: string): Promise<Buffer> {
    const el = await this.call('POST', '/element', { using: 'css selector', value: css });
    const shot: string = await this.call('GET', `/element/${Object.values(el)[0]}/screenshot`);
    return Buffer.from(shot, 'base64');
  }

  async quit(): Promise<void> {
    try {
      await fetch(this.base, { method: 'DELETE' });
    } finally {
      this.child.kill('SIGTERM');
    }
  }
}

// Waits for the faces and for two frames after them, so that the swap is painted.
const FONTS_DRAWN = `document.fonts.ready.then(() => new Promise((done) =>
  requestAnimationFrame(() => requestAnimationFrame(() =>
    done([...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family))))))`;

let page: { server: Server; url: string };
let display: Display;
beforeAll(async () => {
  page = await servePage();
  display = await startDisplay(process.env);
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => {
  await display?.stop();
  page?.server.close();
});

describe("the interface's Arabic face", () => {
  it('draws its dots and marks in the desktop web view where Chromium draws them', async () => {
    const chromium: Buffer[] = [];
    const run = await launch(undefined, { width: 900, height: 1400 });
    try {
      await run.page.goto(page.url);
      const loaded = (await run.page.evaluate(FONTS_DRAWN)) as string[];
      expect(loaded.length).toBeGreaterThan(0);
      for (let i = 0; i < WORDS.length; i++) chromium.push(await run.page.locator(`#w${i}`).screenshot());
    } finally {
      await run.close();
    }

    const webview: Buffer[] = [];
    const view = await WebView.start(display.env);
    try {
      await view.call('POST', '/window/rect', { width: 900, height: 1400 });
      await view.call('POST', '/url', { url: page.url });
      const loaded: string[] = await view.call('POST', '/execute/async', {
        script: `(${FONTS_DRAWN}).then(arguments[0]);`,
        args: [],
      });
      expect(loaded.length).toBeGreaterThan(0);
      for (let i = 0; i < WORDS.length; i++) webview.push(await view.elementShot(`#w${i}`));
    } finally {
      await view.quit();
    }

    const report: string[] = [];
    WORDS.forEach((word, i) => {
      writeFileSync(join(SCREENSHOTS, `arabic-face-${i}-chromium.png`), chromium[i]);
      writeFileSync(join(SCREENSHOTS, `arabic-face-${i}-webview.png`), webview[i]);
      for (const d of differences(shapeOf(webview[i]), shapeOf(chromium[i]))) report.push(`${word.text} (${word.weight}): ${d}`);
    });
    expect(report).toEqual([]);
  });
});
