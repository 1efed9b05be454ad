// The key–value storage the learner store lives in: the part of Web Storage
// it uses, so the browser's localStorage, a file on the command line and a
// map in tests all serve.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  /** May throw when the storage is full or refuses the write. */
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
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
}
