// A key-value storage kept in a JSON file, so that the command-line tools can
// use the same learner store as the interface does with Web Storage. Each
// write replaces the file through a temporary file and a rename, so a crash
// never leaves half a file behind.
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import type { KeyValueStorage } from '../store/storage.ts';

export class FileStorage implements KeyValueStorage {
  private values: Record<string, string>;

  constructor(private readonly path: string) {
    this.values = {};
    if (!existsSync(path)) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(readFileSync(path, 'utf8'));
    } catch {
      throw new Error(`${path} is not a storage file (not JSON)`);
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
      throw new Error(`${path} is not a storage file (not an object of keys)`);
    }
    for (const [key, value] of Object.entries(parsed)) {
      if (typeof value === 'string') this.values[key] = value;
    }
  }

  getItem(key: string): string | null {
    return Object.prototype.hasOwnProperty.call(this.values, key) ? this.values[key] : null;
  }

  setItem(key: string, value: string): void {
    this.values = { ...this.values, [key]: value };
    this.flush();
  }

  removeItem(key: string): void {
    if (!Object.prototype.hasOwnProperty.call(this.values, key)) return;
    const { [key]: _gone, ...rest } = this.values;
    this.values = rest;
    this.flush();
  }

  private flush(): void {
    const temporary = `${this.path}.tmp-${process.pid}`;
    writeFileSync(temporary, JSON.stringify(this.values, null, 2) + '\n');
    renameSync(temporary, this.path);
  }
}
