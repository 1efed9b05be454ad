import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../store/storage.ts';
import { fakeStream } from './fakeAudio.ts';
import {
  ASKED_DEVICES_KEY,
  pageMicPromptEnvironment,
  postponeMicPrompt,
  requestMicrophone,
  shouldShowMicPrompt,
  type MicPromptEnvironment,
} from './micPrompt.ts';

function env(overrides: Partial<MicPromptEnvironment> = {}, stored?: string) {
  const storage = new MemoryStorage(stored ? { [ASKED_DEVICES_KEY]: stored } : {});
  const base: MicPromptEnvironment = {
    desktop: false,
    secure: true,
    storage,
    getUserMedia: vi.fn(async () => fakeStream().stream),
    microphonePermission: async () => 'prompt',
  };
  return { env: { ...base, ...overrides }, storage };
}

const named = (name: string) => Object.assign(new Error(name), { name });

describe('whether the note shows', () => {
  it.each([
    ['a browser that has not decided', {}, undefined, true, null],
    ['a permission already granted (stored, not shown)', { microphonePermission: async () => 'granted' }, undefined, false, 'granted'],
    ['a permission already denied (stored, not shown)', { microphonePermission: async () => 'denied' }, undefined, false, 'denied'],
    ['a browser that cannot tell the state', { microphonePermission: async () => Promise.reject(named('TypeError')) }, undefined, true, null],
    ['no Permissions API', { microphonePermission: undefined }, undefined, true, null],
    ['an answer already stored', {}, 'later', false, 'later'],
    ['the desktop program', { desktop: true }, undefined, false, null],
    ['a page that is not secure', { secure: false }, undefined, false, null],
    ['no microphone API', { getUserMedia: undefined }, undefined, false, null],
  ])('with %s', async (_name, overrides, stored, shown, after) => {
    const { env: e, storage } = env(overrides, stored);
    expect(await shouldShowMicPrompt(e)).toBe(shown);
    expect(storage.getItem(ASKED_DEVICES_KEY)).toBe(after);
  });
});

describe('the buttons', () => {
  it('"allow" asks for the raw microphone, lets it go at once and stores granted', async () => {
    const { track, stream } = fakeStream();
    const getUserMedia = vi.fn(async () => stream);
    const { env: e, storage } = env({ getUserMedia });
    expect(await requestMicrophone(e)).toBe('granted');
    expect(getUserMedia).toHaveBeenCalledWith({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
    });
    expect(track.stopped).toBe(true);
    expect(storage.getItem(ASKED_DEVICES_KEY)).toBe('granted');
  });

  it.each([
    ['NotAllowedError', 'denied'],
    ['SecurityError', 'denied'],
    ['NotFoundError', 'unknown'],
    ['AbortError', 'unknown'],
  ])('a refusal by %s stores %s', async (name, answer) => {
    const { env: e, storage } = env({ getUserMedia: async () => Promise.reject(named(name)) });
    expect(await requestMicrophone(e)).toBe(answer);
    expect(storage.getItem(ASKED_DEVICES_KEY)).toBe(answer);
  });

  it('"later" (or "close" after a refusal) stores later over anything', () => {
    const { env: e, storage } = env({}, 'denied');
    postponeMicPrompt(e);
    expect(storage.getItem(ASKED_DEVICES_KEY)).toBe('later');
  });

  it('a storage that refuses writes does not break the note', async () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    const { env: e } = env({ storage, microphonePermission: async () => 'granted' });
    await expect(shouldShowMicPrompt(e)).resolves.toBe(false);
    await expect(requestMicrophone(e)).resolves.toBe('granted');
    expect(() => postponeMicPrompt(e)).not.toThrow();
  });
});

describe('the page environment', () => {
  it('reads the host, the secure flag, the storage and the permission from the page', async () => {
    const storage = new MemoryStorage();
    const query = vi.fn(async () => ({ state: 'granted' }));
    const page = pageMicPromptEnvironment({
      isSecureContext: true,
      localStorage: storage,
      navigator: { mediaDevices: { getUserMedia: async () => fakeStream().stream }, permissions: { query } },
    });
    expect(page.desktop).toBe(false);
    expect(await shouldShowMicPrompt(page)).toBe(false);
    expect(query).toHaveBeenCalledWith({ name: 'microphone' });
    expect(storage.getItem(ASKED_DEVICES_KEY)).toBe('granted');
    expect(pageMicPromptEnvironment({ ludraHost: {} }).desktop).toBe(true);
    expect(await shouldShowMicPrompt(pageMicPromptEnvironment({}))).toBe(false);
  });
});
