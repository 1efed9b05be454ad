// The desktop program's update, end to end: the program under Xvfb talks to
// our service over HTTPS (a throwaway certificate authority), the service
// publishes a release folder the test writes, and the card checks, downloads
// and proves the installer, or refuses a file that no longer matches.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DesktopDriver, startDisplay, startSoundServer, type Display, type SoundServer } from './desktop.ts';
import { ROOT, SCREENSHOTS } from './harness.ts';

const FILE = 'ludra_0.18.0_amd64.deb';
const CHECKSUM = 'بصمة الملف لا تطابق المنشورة — لم يُحفظ. أعد المحاولة.';

/** A certificate authority and a certificate for 127.0.0.1 signed by it. */
function makeCertificates(dir: string): { ca: string; cert: string; key: string } {
  writeFileSync(join(dir, 'san.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  const key = '-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes';
  const run = spawnSync(
    'sh',
    [
      '-c',
      `openssl req -x509 ${key} -keyout ca.key -out ca.crt -days 2 -subj /CN=ludra-e2e-ca && ` +
        `openssl req ${key} -keyout server.key -out server.csr -subj /CN=127.0.0.1 && ` +
        'openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.cnf -out server.crt',
    ],
    { cwd: dir, encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`openssl: ${run.stderr}`);
  return { ca: join(dir, 'ca.crt'), cert: join(dir, 'server.crt'), key: join(dir, 'server.key') };
}

async function startHttpsService(args: string[]): Promise<{ base: string; child: ChildProcess }> {
  const binary = join(ROOT, 'build', 'ludra-service');
  const child = spawn(
    binary,
    ['--root', join(ROOT, 'build-web'), '--wasm', join(ROOT, 'build-wasm', 'ludra-dsp.wasm'), '--port', '0', ...args],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const base = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the service did not start')), 10_000);
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const m = /listening on https:\/\/[^:/]+:(\d+)/u.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(`https://127.0.0.1:${m[1]}`);
      }
    });
    child.on('exit', (code) => reject(new Error(`the service exited with ${code}`)));
  });
  return { base, child };
}

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

let dir: string;
let releases: string;
let temp: string;
let installer: Buffer;
let service: { base: string; child: ChildProcess } | undefined;
let sound: SoundServer;
let display: Display;
let ca: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ludra-desktop-update-'));
  const certs = makeCertificates(dir);
  ca = certs.ca;
  releases = join(dir, 'releases');
  mkdirSync(join(releases, 'files'), { recursive: true });
  installer = randomBytes(3 * 1048576 + 12345);
  writeFileSync(join(releases, 'files', FILE), installer);
  writeFileSync(
    join(releases, 'release.json'),
    JSON.stringify({
      version: '0.18.0',
      notes: 'إصدار تجريبي للاختبار',
      platforms: { 'linux-x86_64': { file: FILE, sha256: sha256(installer), size: installer.length } },
    }),
  );
  // The program's temporary folder, so its updates folder is the test's own.
  temp = join(dir, 'tmp');
  mkdirSync(temp);
  mkdirSync(SCREENSHOTS, { recursive: true });
  const data = join(dir, 'data');
  mkdirSync(data);
  service = await startHttpsService(['--data', data, '--tls-cert', certs.cert, '--tls-key', certs.key, '--releases', releases]);
  sound = await startSoundServer();
  display = await startDisplay(sound.env);
});

afterAll(async () => {
  await display?.stop();
  await sound?.stop();
  if (service && service.child.exitCode === null) {
    service.child.kill('SIGTERM');
    await new Promise((r) => service!.child.once('exit', r));
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function textOf(driver: DesktopDriver, css: string): Promise<string> {
  return (await driver.texts(css)).join('\n');
}

describe('the desktop program’s update', () => {
  it('downloads the published installer and proves it, and refuses one altered on the service', async () => {
    const driver = await DesktopDriver.start({ ...display.env, TMPDIR: temp }, ['--service-base', service!.base, '--service-ca', ca]);
    const folder = join(temp, 'ludra-updates');
    try {
      await driver.navigate('app://ludra/index.html#/settings');
      await driver.waitFor('[data-testid="update-check"]');
      await driver.clickCss('[data-testid="update-check"]');
      await driver.waitFor('[data-testid="update-available"]', 20_000);
      const card = await textOf(driver, '[data-testid="update-card"]');
      expect(card).toContain('يتوفّر إصدار أحدث: 0.18.0');
      expect(card).toContain('إصدار تجريبي للاختبار');
      expect(card).toContain(`${service!.base}/download`);

      await driver.clickCss('[data-testid="update-download"]');
      await driver.waitFor('[data-testid="update-verified"]', 60_000);
      expect(await textOf(driver, '[data-testid="update-verified"]')).toContain('✓ نُزّل الملف وتطابقت بصمته مع المنشورة.');
      expect(readdirSync(folder)).toEqual([FILE]);
      expect(sha256(readFileSync(join(folder, FILE)))).toBe(sha256(installer));

      await driver.script(`document.querySelector('[data-testid="update-card"]').scrollIntoView({ block: 'start' });`);
      writeFileSync(join(SCREENSHOTS, 'desktop-update.png'), Buffer.from((await driver.call('GET', '/screenshot')) as string, 'base64'));

      // The same file on the service with one byte changed: the digest no longer matches.
      rmSync(join(folder, FILE));
      const altered = Buffer.from(installer);
      altered[1000] ^= 0x01;
      writeFileSync(join(releases, 'files', FILE), altered);
      await driver.clickCss('[data-testid="update-again"]');
      await driver.waitFor('[data-testid="update-download"]', 20_000);
      await driver.clickCss('[data-testid="update-download"]');
      await driver.waitFor('[data-testid="update-download-failed"]', 60_000);
      expect(await textOf(driver, '[data-testid="update-download-failed"]')).toBe(CHECKSUM);
      expect(await driver.find('[data-testid="update-verified"]')).toBeNull();
      expect(existsSync(folder) ? readdirSync(folder) : []).toEqual([]);

      await driver.script(`document.querySelector('[data-testid="update-card"]').scrollIntoView({ block: 'start' });`);
      writeFileSync(
        join(SCREENSHOTS, 'desktop-update-mismatch.png'),
        Buffer.from((await driver.call('GET', '/screenshot')) as string, 'base64'),
      );
    } finally {
      await driver.quit();
    }
  });
});
