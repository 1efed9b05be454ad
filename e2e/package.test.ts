// The Debian package of the desktop program: what it declares, what it
// installs, and that the program it carries starts on its own, away from the
// build tree, under a display of the test's own.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDisplay, startSoundServer, type Display, type SoundServer } from './desktop.ts';
import { ROOT } from './harness.ts';

const version: string = JSON.parse(readFileSync(join(ROOT, 'package.json'), 'utf8')).version;
const deb = join(ROOT, 'build', 'package', `ludra_${version}_amd64.deb`);
const program = join(ROOT, 'build', 'ludra-app');

let sound: SoundServer;
let display: Display;
let root: string;

// Packing takes a while; it is done again only when the program is newer
// than the package.
function packageIsCurrent(): boolean {
  return existsSync(deb) && existsSync(program) && statSync(deb).mtimeMs >= statSync(program).mtimeMs;
}

beforeAll(async () => {
  if (!packageIsCurrent()) {
    const run = spawnSync(join(ROOT, 'ludra'), ['package'], { cwd: ROOT, encoding: 'utf8', timeout: 30 * 60_000 });
    if (run.status !== 0) throw new Error(`./ludra package failed:\n${run.stderr}`);
    expect(run.stdout).toContain(`build/package/ludra_${version}_amd64.deb`);
  }
  root = mkdtempSync(join(tmpdir(), 'ludra-package-'));
  const unpack = spawnSync('dpkg-deb', ['-x', deb, root], { encoding: 'utf8' });
  if (unpack.status !== 0) throw new Error(`dpkg-deb -x failed: ${unpack.stderr}`);
  sound = await startSoundServer();
  display = await startDisplay(sound.env);
}, 30 * 60_000);

afterAll(async () => {
  await display?.stop();
  await sound?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const field = (name: string) => spawnSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).stdout.trim();

describe('the Debian package', () => {
  it('declares the build version and the libraries the program runs on', () => {
    expect(field('Package')).toBe('ludra');
    expect(field('Version')).toBe(version);
    expect(field('Architecture')).toBe('amd64');
    expect(field('Maintainer')).not.toBe('');
    expect(field('Description')).not.toBe('');
    const depends = field('Depends');
    for (const lib of ['libgtk-4-1', 'libwebkitgtk-6.0-4', 'libportaudio2', 'libzstd1', 'libcurl4', 'libc6']) {
      expect(depends).toMatch(new RegExp(`(^|, )${lib.replace(/[.]/g, '\\.')}( |,|$)`, 'u'));
    }
    // Installed-Size is in KiB and covers at least the program.
    const size = Number(field('Installed-Size'));
    expect(size * 1024).toBeGreaterThanOrEqual(statSync(join(root, 'usr/lib/ludra/ludra-app')).size);
  });

  it('installs the program, its command, a desktop entry and the icon it names', () => {
    const app = statSync(join(root, 'usr/lib/ludra/ludra-app'));
    expect(app.mode & 0o111).toBe(0o111);
    const wrapper = readFileSync(join(root, 'usr/bin/ludra'), 'utf8');
    expect(statSync(join(root, 'usr/bin/ludra')).mode & 0o111).toBe(0o111);
    expect(wrapper).toMatch(/^#!\/bin\/sh\n/u);
    expect(wrapper).toContain('exec /usr/lib/ludra/ludra-app "$@"');

    const entryFile = join(root, 'usr/share/applications/ludra.desktop');
    const entry = readFileSync(entryFile, 'utf8').split('\n');
    for (const line of ['Name=Ludra', 'Name[ar]=لودرا', 'Exec=ludra', 'Icon=ludra', 'Categories=Education;Music;', 'Type=Application']) {
      expect(entry).toContain(line);
    }
    const validate = spawnSync('desktop-file-validate', [entryFile], { encoding: 'utf8' });
    if (!validate.error) expect(validate.stdout + validate.stderr).toBe('');
    expect(readFileSync(join(root, 'usr/share/icons/hicolor/scalable/apps/ludra.svg'), 'utf8')).toMatch(/^<svg /u);
    expect(existsSync(join(root, 'usr/share/icons/hicolor/256x256/apps/ludra.png'))).toBe(true);
  });

  it('carries a program that starts by itself and reports ready', () => {
    const run = spawnSync(join(root, 'usr/lib/ludra/ludra-app'), ['--exit-after-ready'], {
      cwd: root,
      env: display.env,
      encoding: 'utf8',
      timeout: 60_000,
    });
    expect(run.stderr).not.toMatch(/error while loading shared libraries/u);
    expect(run.status).toBe(0);
    expect(run.stdout).toMatch(/^ready \d+\n$/u);
  });
});
