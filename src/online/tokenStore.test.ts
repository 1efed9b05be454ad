import { describe, expect, it } from 'vitest';
import { MemoryStorage, sampleToken } from './testFakes.ts';
import { TEACHER_FLAG_KEY, TOKEN_KEY, TokenStore, validateToken } from './tokenStore.ts';

const good = sampleToken({ grants: { teacher: true } });
const withAccount = (changes: Record<string, unknown>) => ({ ...good, account: { ...good.account, ...changes } });

describe('validating a stored token', () => {
  it.each([
    ['not an object', 'tok'],
    ['null', null],
    ['a list', [good]],
    ['no raw', { account: good.account }],
    ['an empty raw', { ...good, raw: '' }],
    ['a raw that is not text', { ...good, raw: 42 }],
    ['no account', { raw: 'tok' }],
    ['an empty account id', withAccount({ id: '' })],
    ['an account id that is a number', withAccount({ id: 1 })],
    ['an empty username', withAccount({ username: '' })],
    ['no issuedAt', withAccount({ issuedAt: undefined })],
    ['an expiresAt given as text', withAccount({ expiresAt: '4000000000' })],
    ['an infinite expiresAt', withAccount({ expiresAt: Infinity })],
    ['a NaN issuedAt', withAccount({ issuedAt: NaN })],
  ])('refuses %s', (_, record) => {
    expect(validateToken(record)).toBeNull();
  });

  it('reads missing texts as empty and a grant as true only when literally true', () => {
    const record = withAccount({ contact: undefined, nameAr: 5, grants: { assist: 'true', telemetry: 1, teacher: true } });
    expect(validateToken(record)?.account).toEqual({ ...good.account, contact: '', nameAr: '', grants: { assist: false, telemetry: false, teacher: true } });
    expect(validateToken(withAccount({ grants: undefined }))?.account.grants).toEqual({ assist: false, telemetry: false, teacher: false });
  });
});

describe('the token store', () => {
  it('writes the whole record and reads it back', () => {
    const storage = new MemoryStorage();
    const store = new TokenStore(() => storage);
    store.write(good);
    expect(JSON.parse(storage.getItem(TOKEN_KEY)!)).toEqual(good);
    expect(store.read()).toEqual(good);
  });

  it.each([
    ['text that is not JSON', '{"raw":'],
    ['a record that fails validation', JSON.stringify(withAccount({ expiresAt: null }))],
  ])('reads %s as no token', (_, stored) => {
    const storage = new MemoryStorage();
    storage.setItem(TOKEN_KEY, stored);
    expect(new TokenStore(() => storage).read()).toBeNull();
  });

  it('clears the token and the cached teacher flag together', () => {
    const storage = new MemoryStorage();
    const store = new TokenStore(() => storage);
    store.write(good);
    store.setTeacherFlag(true);
    storage.setItem('tavlo/v1', '{}');
    store.clear();
    expect([...storage.items.keys()]).toEqual(['tavlo/v1']);
  });

  it('swallows a storage that refuses everything', () => {
    const refusing = {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
      removeItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    };
    for (const store of [new TokenStore(() => refusing), new TokenStore(() => null)]) {
      expect(() => store.write(good)).not.toThrow();
      expect(() => store.clear()).not.toThrow();
      expect(() => store.setTeacherFlag(true)).not.toThrow();
      expect(store.read()).toBeNull();
      expect(store.teacherFlag()).toBeNull();
    }
  });

  it('clears the flag even when removing the token fails', () => {
    const storage = new MemoryStorage();
    storage.setItem(TEACHER_FLAG_KEY, '1');
    const store = new TokenStore(() => ({
      getItem: (k) => storage.getItem(k),
      setItem: (k, v) => storage.setItem(k, v),
      removeItem: (k) => {
        if (k === TOKEN_KEY) throw new Error('denied');
        storage.removeItem(k);
      },
    }));
    store.clear();
    expect(storage.getItem(TEACHER_FLAG_KEY)).toBeNull();
  });
});
