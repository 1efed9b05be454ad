import { describe, expect, it } from 'vitest';
import { ManualTimers } from '../online/testFakes.ts';
import type { ServiceResult } from '../online/types.ts';
import { DebouncedSearch, type SearchState } from './search.ts';

/** A search whose answers the test hands back one by one, in any order. */
function setUp(minChars = 0) {
  const timers = new ManualTimers();
  const asked: { q: string; answer: (r: ServiceResult<string>) => void }[] = [];
  const shown: SearchState<string>[] = [];
  const search = new DebouncedSearch<string>(
    (q) => new Promise((resolve) => asked.push({ q, answer: resolve })),
    (s) => shown.push(s),
    { timers, minChars },
  );
  return { timers, asked, shown, search, last: () => shown[shown.length - 1] };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('a search field', () => {
  it('waits 250 ms after the last keystroke and asks once, trimmed', () => {
    const s = setUp();
    s.search.input('سم');
    s.search.input('سمي');
    s.search.input(' سمير ');
    expect(s.asked).toHaveLength(0);
    expect(s.timers.pending.size).toBe(1);
    expect([...s.timers.pending.values()][0].millis).toBe(250);
    s.timers.fireAll();
    expect(s.asked.map((a) => a.q)).toEqual(['سمير']);
    expect(s.last()).toEqual({ phase: 'busy', q: 'سمير' });
  });

  it('drops an answer that arrives after a newer question was asked', async () => {
    const s = setUp();
    s.search.input('سا');
    s.timers.fireAll();
    s.search.input('سامي');
    s.timers.fireAll();
    s.asked[1].answer({ ok: true, value: 'new' });
    await flush();
    s.asked[0].answer({ ok: true, value: 'old' });
    await flush();
    expect(s.last()).toEqual({ phase: 'done', q: 'سامي', value: 'new' });
    expect(s.shown.some((x) => x.phase === 'done' && x.value === 'old')).toBe(false);
  });

  it('asks nothing under the minimum length after trimming, and forgets what was on its way', async () => {
    const s = setUp(2);
    s.search.input('سمير');
    s.timers.fireAll();
    s.search.input(' س ');
    expect(s.timers.pending.size).toBe(0);
    expect(s.last()).toEqual({ phase: 'short' });
    s.asked[0].answer({ ok: true, value: 'late' });
    await flush();
    expect(s.last()).toEqual({ phase: 'short' });
    expect(s.asked).toHaveLength(1);
  });

  it('shows a failure with its message', async () => {
    const s = setUp();
    void s.search.now('x');
    s.asked[0].answer({ ok: false, failure: 'offline', message: 'تعذّر الوصول إلى الخادم. تحقّق من اتصالك.' });
    await flush();
    expect(s.last()).toEqual({ phase: 'failed', q: 'x', message: 'تعذّر الوصول إلى الخادم. تحقّق من اتصالك.' });
  });
});
