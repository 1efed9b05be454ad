import { describe, expect, it } from 'vitest';
import type { ServiceResult } from '../online/types.ts';
import { checkForUpdate, downloadPageOf, readVersionAnswer, updateFileOf } from './check.ts';
import { compareVersions } from './compare.ts';
import { setHostTarget, targetFromUserAgent, updateTarget } from './target.ts';

describe('version order', () => {
  it.each([
    ['0.18', '0.17.1', 1],
    ['0.17.10', '0.17.1', 1],
    ['0.17.1', '0.17.1', 0],
    ['0.17.1', '0.17.1.0', 0],
    ['1.0.0-rc1', '1.0.0', 0],
    ['1.0.0-2', '1.0.0-1', 0],
    ['1.0.0-rc.2', '1.0.0', 0],
    ['0.18.0', '0.18.0-beta.1', 0],
    ['1.0', '1.0.1', -1],
    ['0.9', '0.10', -1],
    ['2.x.1', '2.0.1', 0],
    ['2.3beta', '2.3', 0],
    ['v3', '0.0.1', -1],
  ])('%s against %s', (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
    expect(compareVersions(b, a)).toBe(-sign || 0);
  });
});

const linux = {
  url: 'https://svc.example:8443/dl/ludra_0.18.0_amd64.deb',
  sha256: 'ab'.repeat(32),
  size: 5 * 1048576,
};

describe('the version answer', () => {
  it.each<[string, unknown, string]>([
    ['nothing published', { version: null }, 'none'],
    ['empty version', { version: '' }, 'failed'],
    ['version not text', { version: 18 }, 'failed'],
    ['no version field', {}, 'failed'],
    ['not an object', [1], 'failed'],
    ['null answer', null, 'failed'],
    ['same version', { version: '0.17.1' }, 'current'],
    ['older', { version: '0.9.9' }, 'current'],
    ['suffix of the same', { version: '0.17.1-hotfix' }, 'current'],
    ['two-digit patch', { version: '0.17.10' }, 'available'],
    ['newer minor', { version: '0.18' }, 'available'],
  ])('%s', (_name, answer, kind) => {
    expect(readVersionAnswer(answer, 'linux-x86_64', '0.17.1').kind).toBe(kind);
  });

  it('carries the file for this platform, its page and notes', () => {
    const result = readVersionAnswer(
      { version: '0.18.0', notes: 'أسرع', platforms: { 'linux-x86_64': linux } },
      'linux-x86_64',
      '0.17.1',
    );
    expect(result).toEqual({
      kind: 'available',
      version: '0.18.0',
      notes: 'أسرع',
      pageUrl: 'https://svc.example:8443/download',
      file: { url: linux.url, sha256: linux.sha256, filename: 'ludra_0.18.0_amd64.deb', bytes: linux.size },
    });
  });

  it.each<[string, unknown, string | null, unknown]>([
    ['no size', { 'linux-x86_64': { url: 'https://a/dl/x.deb', sha256: 'h' } }, 'linux-x86_64', { filename: 'x.deb', bytes: 0 }],
    ['size as text', { 'linux-x86_64': { url: 'https://a/dl/x.deb', sha256: 'h', size: '9' } }, 'linux-x86_64', { bytes: 0 }],
    ['url ends in "/"', { 'linux-x86_64': { url: 'https://a/dl/', sha256: 'h' } }, 'linux-x86_64', null],
    ['digest missing', { 'linux-x86_64': { url: 'https://a/dl/x.deb' } }, 'linux-x86_64', null],
    ['url not text', { 'linux-x86_64': { url: 5, sha256: 'h' } }, 'linux-x86_64', null],
    ['other platform only', { 'windows-x86_64': linux }, 'linux-x86_64', null],
    ['no target', { 'linux-x86_64': linux }, null, null],
    ['inherited name', {}, 'toString', null],
    ['no platforms', undefined, 'linux-x86_64', null],
  ])('update file: %s', (_name, platforms, target, expected) => {
    const file = updateFileOf(platforms, target);
    if (expected === null) expect(file).toBeNull();
    else expect(file).toMatchObject(expected as object);
  });

  it('falls back to the built-in page when no file names the service', () => {
    expect(downloadPageOf(null)).toBe('https://ludra.example/download');
    expect(downloadPageOf({ url: 'https://elsewhere/x.deb', sha256: '', filename: 'x.deb', bytes: 0 })).toBe(
      'https://ludra.example/download',
    );
  });

  it('a failed call carries its message, and an answer is read as above', async () => {
    const answer = (result: ServiceResult) => async () => result;
    expect(await checkForUpdate(answer({ ok: false, failure: 'offline', message: 'لا اتصال' }), null)).toEqual({
      kind: 'failed',
      message: 'لا اتصال',
    });
    expect(await checkForUpdate(answer({ ok: true, value: { version: null } }), null)).toEqual({ kind: 'none' });
  });
});

describe('the platform target', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows-x86_64'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux-x86_64'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'linux-x86_64'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', null],
    ['curl/8', null],
  ])('%s', (agent, target) => {
    expect(targetFromUserAgent(agent)).toBe(target);
  });

  it('the host’s answer wins over the user agent once given', () => {
    expect(updateTarget('Mozilla/5.0 (Macintosh)')).toBeNull();
    setHostTarget('linux-x86_64');
    expect(updateTarget('Mozilla/5.0 (Windows NT 10.0)')).toBe('linux-x86_64');
    setHostTarget(null);
  });
});
