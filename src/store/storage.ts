// The key–value storage the learner store lives in: the part of Web Storage
// it uses, so the browser's localStorage, a file on the command line and a
// map in tests all serve.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  /** May throw when the storage is full or refuses the write. */
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  /**
   * Runs `work` with this writer alone on the storage and its values fresh
   * from where they are kept, for storages that several programs share (a
   * file). Web Storage has no such thing; a writer there re-reads instead.
   */
  exclusive?<T>(work: () => T): T;
  /**
   * Puts a value that cannot be read where nothing will write over it, and
   * returns where, as the learner is told. Without it the value is copied
   * under another key of the same storage.
   */
  keepAside?(key: string, value: string): string;
}

/** Storage that lasts as long as the object: for tests and for runs that must leave nothing behind. */
export class MemoryStorage implements KeyValueStorage {
  private readonly values = new Map<string, string>();

  constructor(initial: Readonly<Record<string, string>> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }

  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.values.set(key, String(value));
  }

  removeItem(key: string): void {
    this.values.delete(key);
  }

  /** Every key, for tests that look for what was kept aside. */
  keys(): string[] {
    return [...this.values.keys()];
  }
}

/**
 * A short fingerprint of a text (FNV-1a over its UTF-16 units, 8 hex digits):
 * names a copy after what it holds, so keeping the same text aside twice
 * makes no second copy.
 */
export function textFingerprint(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return (hash >>> 0).toString(16).padStart(8, '0');
}
