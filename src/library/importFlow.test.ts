import { describe, expect, it, vi } from 'vitest';
import type { ServiceResult } from '../online/types.ts';
import { base64OfBytes, importScore, type ImportDeps } from './importFlow.ts';

const score = { id: 31, source: 'read', bpm: 80, notes: [{ q: 96, beats: 1 }, { q: 100, beats: 1 }] };
const ok = (value: unknown): ServiceResult<unknown> => ({ ok: true, value });
const refused = (message: string): ServiceResult<unknown> => ({ ok: false, failure: 'failed', message });

/** The flow over scripted answers: each poll takes the next answer, the last repeating. */
function scripted(polls: ServiceResult<unknown>[], sent: ServiceResult<unknown> = ok({ jobId: 9 })) {
  const waits: number[] = [];
  let asked = 0;
  const deps = {
    send: vi.fn(async () => sent),
    status: vi.fn(async (job: number): Promise<ServiceResult<unknown>> => {
      expect(job).toBe(9);
      return polls[Math.min(asked++, polls.length - 1)];
    }),
    wait: vi.fn(async (ms: number) => {
      waits.push(ms);
    }),
  } satisfies ImportDeps;
  return { deps, waits };
}

const file = (size = 1000, read: () => Promise<string> = async () => 'AAEC') => ({ size, readBase64: vi.fn(read) });

describe('importing a page', () => {
  it('sends the Base64 bytes, polls every 3 s, and ends with the read score', async () => {
    const { deps, waits } = scripted([ok({ status: 'running' }), refused('انقطع'), ok({ status: 'queued' }), ok({ status: 'done', score })]);
    const outcome = await importScore(file(), deps);
    expect(deps.send).toHaveBeenCalledWith({ fileB64: 'AAEC', async: true });
    expect(deps.status).toHaveBeenCalledTimes(4);
    expect(waits).toEqual([3000, 3000, 3000, 3000]);
    expect(outcome).toMatchObject({ kind: 'done', score: { id: 31, source: 'read' } });
  });

  it('refuses a 9 MB photograph before any request', async () => {
    const { deps } = scripted([]);
    const big = file(9_000_000);
    expect(await importScore(big, deps)).toEqual({ kind: 'failed', message: 'الملف كبير. أرسل صورةً أصغر.' });
    expect(big.readBase64).not.toHaveBeenCalled();
    expect(deps.send).not.toHaveBeenCalled();
    // Exactly 8 MiB still goes.
    expect(await importScore(file(8_388_608), scripted([ok({ status: 'done', score })]).deps)).toMatchObject({ kind: 'done' });
    expect(await importScore(file(8_388_609), scripted([]).deps)).toMatchObject({ kind: 'failed' });
  });

  it.each([
    ['not_music', 'لا تبدو هذه الصورة نوتةً موسيقية.'],
    ['too_blurry', 'الصورة غير واضحة بما يكفي للقراءة. جرّب صورة أقرب وأثبت.'],
    ['handwriting_unclear', 'الخطّ غير واضح بما يكفي للقراءة الموثوقة.'],
    ['unsupported_notation', 'في الصفحة رموز لا يعرف القارئ كيف يكتبها.'],
    ['too_long', 'الصفحة أطول من قراءة واحدة. جرّب صفحةً أو سطراً في كل مرة.'],
    ['too_big', 'الملف كبير. أرسل صورةً أصغر.'],
    ['unsupported_file', 'أرسل صورة أو ملف PDF.'],
    ['shape', 'جاءت القراءة بشكل غير مفهوم، فلم تُحفظ.'],
    ['range', 'جاءت في القراءة نغمة مستحيلة، فلم تُحفظ.'],
    ['empty', 'لم يُقرأ أي نغمة.'],
    ['refused', 'تعذّر إتمام القراءة.'],
    ['slow', 'الصفحة كبيرة على قراءة واحدة. أرسل صفحةً واحدة أو سطراً في كل مرة.'],
    ['auth', 'الخدمة غير مهيّأة. أبلغ إدارة لودرا.'],
    ['limit', 'انتهت المحاولات المتاحة الآن.'],
    ['failed', 'لم تصل نتيجة.'],
    ['melted', 'لم تصل نتيجة.'],
    [undefined, 'لم تصل نتيجة.'],
    ['constructor', 'لم تصل نتيجة.'],
  ])('a job failed for %s shows %s', async (reason, message) => {
    const { deps } = scripted([ok({ status: 'running' }), ok({ status: 'failed', reason })]);
    expect(await importScore(file(), deps)).toEqual({ kind: 'failed', message });
    expect(deps.status).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a note value of 0.3', { ...score, notes: [{ q: 96, beats: 0.3 }] }],
    ['no score at all', undefined],
  ])('a done job with %s shows the shape text', async (_, bad) => {
    const { deps } = scripted([ok({ status: 'done', score: bad })]);
    expect(await importScore(file(), deps)).toEqual({ kind: 'failed', message: 'جاءت القراءة بشكل غير مفهوم، فلم تُحفظ.' });
  });

  it('stops after 120 polls with the still-reading text', async () => {
    const { deps } = scripted([ok({ status: 'running' })]);
    expect(await importScore(file(), deps)).toEqual({
      kind: 'stillReading',
      message: 'ما زالت القراءة جارية. ستظهر النوتة في مكتبتك حين تنتهي.',
    });
    expect(deps.status).toHaveBeenCalledTimes(120);
  });

  it.each([
    ['the service refuses the upload with its own message', refused('تجاوزت حصّتك'), 'تجاوزت حصّتك'],
    ['the answer has no numeric job id', ok({ jobId: '9' }), 'لم تصل نتيجة.'],
  ])('ends at once when %s', async (_, sent, message) => {
    const { deps } = scripted([], sent);
    expect(await importScore(file(), deps)).toEqual({ kind: 'failed', message });
    expect(deps.status).not.toHaveBeenCalled();
  });

  it('shows the failed text when the file cannot be read, sending nothing', async () => {
    const { deps } = scripted([]);
    const unreadable = file(10, () => Promise.reject(new Error('gone')));
    expect(await importScore(unreadable, deps)).toEqual({ kind: 'failed', message: 'لم تصل نتيجة.' });
    expect(deps.send).not.toHaveBeenCalled();
  });

  it('asks nothing more once the card is gone', async () => {
    const { deps } = scripted([ok({ status: 'running' })]);
    let alive = true;
    deps.wait.mockImplementation(async () => {
      if (deps.wait.mock.calls.length === 3) alive = false;
    });
    expect(await importScore(file(), { ...deps, alive: () => alive })).toEqual({ kind: 'abandoned' });
    expect(deps.status).toHaveBeenCalledTimes(2);
  });

  it('writes bytes as plain Base64, without a data-URL prefix', () => {
    expect(base64OfBytes(new Uint8Array([0, 1, 2, 250, 255]))).toBe('AAEC+v8=');
    const large = new Uint8Array(100_000).fill(65);
    expect(atob(base64OfBytes(large))).toBe('A'.repeat(100_000));
  });
});
