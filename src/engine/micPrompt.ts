// The microphone note a browser learner sees before the first exercise: ask
// for the permission once, calmly, rather than in the middle of a take. These
// functions decide whether to show it and carry out its two buttons; the
// journey screen draws the card.
import { RAW_MICROPHONE, type MicrophoneConstraints } from './webEngine.ts';

/** Where the learner's answer is kept; while it is absent the note may be shown. */
export const ASKED_DEVICES_KEY = 'tavlo/asked-devices';

export type MicAnswer = 'granted' | 'denied' | 'unknown' | 'later';

export interface MicPromptEnvironment {
  /** Inside the desktop program the host owns the microphone and the note never shows. */
  readonly desktop: boolean;
  /** A secure page (https or localhost): browsers refuse the microphone elsewhere. */
  readonly secure: boolean;
  readonly storage: { getItem(key: string): string | null; setItem(key: string, value: string): void } | null;
  getUserMedia?(constraints: { audio: MicrophoneConstraints }): Promise<{ getTracks(): { stop(): void }[] }>;
  /** The browser's permission state for the microphone ("granted", "denied", "prompt"). */
  microphonePermission?(): Promise<string>;
}

export function pageMicPromptEnvironment(scope: Record<string, unknown> = globalThis as never): MicPromptEnvironment {
  const navigator = scope.navigator as
    | {
        mediaDevices?: { getUserMedia?(c: unknown): Promise<{ getTracks(): { stop(): void }[] }> };
        permissions?: { query(d: { name: string }): Promise<{ state: string }> };
      }
    | undefined;
  const devices = navigator?.mediaDevices;
  const permissions = navigator?.permissions;
  let storage: MicPromptEnvironment['storage'] = null;
  try {
    storage = (scope.localStorage as MicPromptEnvironment['storage']) ?? null;
  } catch {
    // Storage refused by the browser: the note may show again next time.
  }
  return {
    desktop: !!scope.ludraHost,
    secure: scope.isSecureContext === true,
    storage,
    getUserMedia:
      devices && typeof devices.getUserMedia === 'function'
        ? (constraints) => devices.getUserMedia!(constraints)
        : undefined,
    microphonePermission: permissions
      ? async () => (await permissions.query({ name: 'microphone' })).state
      : undefined,
  };
}

function storedAnswer(env: MicPromptEnvironment): string | null {
  try {
    return env.storage?.getItem(ASKED_DEVICES_KEY) ?? null;
  } catch {
    return null;
  }
}

function store(env: MicPromptEnvironment, answer: MicAnswer): void {
  try {
    env.storage?.setItem(ASKED_DEVICES_KEY, answer);
  } catch {
    // A full or refused storage only means the note may come back.
  }
}

/**
 * Whether to show the note. A browser that already knows the answer
 * ("granted" or "denied") has it stored instead, and nothing is shown.
 */
export async function shouldShowMicPrompt(env: MicPromptEnvironment = pageMicPromptEnvironment()): Promise<boolean> {
  if (env.desktop || !env.secure || !env.getUserMedia) return false;
  if (storedAnswer(env) !== null) return false;
  let state: string | null = null;
  try {
    state = env.microphonePermission ? await env.microphonePermission() : null;
  } catch {
    // Browsers that cannot name the microphone permission: ask the learner.
  }
  if (state === 'granted' || state === 'denied') {
    store(env, state);
    return false;
  }
  return true;
}

/**
 * "Allow": asks for the microphone as listening will, and lets it go at once.
 * The card shows the refusal text for "denied" and closes otherwise.
 */
export async function requestMicrophone(
  env: MicPromptEnvironment = pageMicPromptEnvironment(),
): Promise<'granted' | 'denied' | 'unknown'> {
  let answer: 'granted' | 'denied' | 'unknown';
  try {
    if (!env.getUserMedia) throw new Error('no microphone in this page');
    const stream = await env.getUserMedia({ audio: { ...RAW_MICROPHONE } });
    for (const track of stream.getTracks()) track.stop();
    answer = 'granted';
  } catch (error) {
    const name = (error as { name?: unknown } | null)?.name;
    answer = name === 'NotAllowedError' || name === 'SecurityError' ? 'denied' : 'unknown';
  }
  store(env, answer);
  return answer;
}

/** The second button ("later", or "close" after a refusal). */
export function postponeMicPrompt(env: MicPromptEnvironment = pageMicPromptEnvironment()): void {
  store(env, 'later');
}
