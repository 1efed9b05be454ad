// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { buttonByText, cleanUp, click, mount, settle } from '../../app/testDom.ts';
import { learnerStore } from '../../app/learner.ts';
import { updatesTexts } from '../../messages/updates.ts';
import type { ServiceResult } from '../../online/types.ts';
import { UpdateCard } from './UpdateCard.tsx';

const t = updatesTexts.updates;

afterEach(cleanUp);

/** A service whose answers the test hands out one at a time, recording what was asked. */
function scripted() {
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  const waiting: ((result: ServiceResult) => void)[] = [];
  const call = (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    return new Promise<ServiceResult>((resolve) => waiting.push(resolve));
  };
  const answer = async (result: ServiceResult) => {
    const next = waiting.shift();
    if (!next) throw new Error('nothing is waiting for an answer');
    next(result);
    await settle();
  };
  return { call, calls, answer };
}

const ok = (value: unknown): ServiceResult => ({ ok: true, value });
const file = { url: 'https://svc.example/dl/ludra_0.18.0_amd64.deb', sha256: 'ab'.repeat(32), size: 3.5 * 1048576 };
const published = (platforms: Record<string, unknown> = { 'linux-x86_64': file }) =>
  ok({ version: '0.18.0', notes: 'ملاحظات الإصدار', platforms });

async function open(service: ReturnType<typeof scripted>) {
  const root = await mount(<UpdateCard call={service.call} target={() => 'linux-x86_64'} version="0.17.1" />);
  expect(root.textContent).toContain(t.title);
  expect(root.textContent).toContain('النسخة الحالية 0.17.1');
  expect(root.textContent).toContain(t.unsigned);
  return root;
}

const status = (root: HTMLElement) => root.querySelector('[data-testid="update-status"]')?.textContent ?? '';

describe('the update card’s check', () => {
  it.each<[string, ServiceResult, string]>([
    ['current', ok({ version: '0.17.1' }), '✓ أنت على أحدث نسخة منشورة (0.17.1).'],
    [
      'none',
      ok({ version: null }),
      'لا يوجد إصدار منشور على الخادم الآن. نسختك 0.17.1 هي ما لديك، ولا شيء أحدث منها معروض بعد.',
    ],
    [
      'failed with a message',
      { ok: false, failure: 'offline', message: 'لا اتصال بالخادم' },
      'تعذّر السؤال — لم أعرف إن كان ثمّة تحديث أم لا: لا اتصال بالخادم حاول ثانيةً.',
    ],
    ['failed without one', ok({ version: '' }), 'تعذّر السؤال — لم أعرف إن كان ثمّة تحديث أم لا. حاول ثانيةً.'],
  ])('%s', async (_name, result, shown) => {
    const service = scripted();
    const root = await open(service);
    expect(status(root)).toBe('');
    await click(buttonByText(root, t.check));
    const button = root.querySelector<HTMLButtonElement>('[data-testid="update-check"]')!;
    expect(button.textContent).toBe('…');
    expect(button.disabled).toBe(true);
    await service.answer(result);
    expect(status(root)).toBe(shown);
    expect(root.querySelector<HTMLButtonElement>('[data-testid="update-check"]')!.textContent).toBe(t.check);
    expect(service.calls.map((c) => c.command)).toEqual(['version_check']);
  });

  it('an available version without a file for this platform says so and offers the page', async () => {
    const service = scripted();
    const root = await open(service);
    await click(buttonByText(root, t.check));
    await service.answer(published({ 'windows-x86_64': file }));
    expect(root.textContent).toContain('يتوفّر إصدار أحدث: 0.18.0');
    expect(root.textContent).toContain('ملاحظات الإصدار');
    expect(root.textContent).toContain(t.noFile);
    expect(buttonByText(root, t.download)).toBeUndefined();
    expect(root.querySelector('code')?.textContent).toBe('https://ludra.example/download');
    expect(root.textContent).toContain(t.openYourself + 'https://ludra.example/download');
    await click(buttonByText(root, t.openPage));
    expect(service.calls.at(-1)).toEqual({ command: 'open_download_page', args: undefined });
  });
});

describe('the update card’s download', () => {
  async function available(service: ReturnType<typeof scripted>) {
    const root = await open(service);
    await click(buttonByText(root, t.check));
    await service.answer(published());
    return root;
  }

  it('fetches the platform’s file, shows it verified and reveals it', async () => {
    learnerStore.updateSettings({ digits: 'western' });
    const service = scripted();
    const root = await available(service);
    expect(root.querySelector('code')?.textContent).toBe('https://svc.example/download');
    const download = root.querySelector<HTMLButtonElement>('[data-testid="update-download"]')!;
    expect(download.textContent).toBe('نزّل التحديث · 3.5 م.ب');
    await click(download);
    expect(download.textContent).toBe(t.fetching);
    expect(download.disabled).toBe(true);
    expect(service.calls.at(-1)).toEqual({
      command: 'download_update',
      args: { url: file.url, sha256: file.sha256, filename: 'ludra_0.18.0_amd64.deb', bytes: file.size },
    });
    await service.answer(ok({ path: '/tmp/ludra-updates/ludra_0.18.0_amd64.deb', bytes: file.size }));
    const verified = root.querySelector('[data-testid="update-verified"]')!;
    expect(verified.textContent).toContain(t.verified);
    expect(verified.textContent).toContain(t.install);
    await click(buttonByText(root, t.reveal));
    expect(service.calls.at(-1)).toEqual({
      command: 'reveal_file',
      args: { path: '/tmp/ludra-updates/ludra_0.18.0_amd64.deb' },
    });
  });

  it('shows the host’s message on failure, and a new check starts both machines over', async () => {
    const service = scripted();
    const root = await available(service);
    expect(root.querySelector('[data-testid="update-download"]')!.textContent).toBe('نزّل التحديث · ٣٫٥ م.ب');
    await click(root.querySelector('[data-testid="update-download"]'));
    const mismatch = 'بصمة الملف لا تطابق المنشورة — لم يُحفظ. أعد المحاولة.';
    await service.answer({ ok: false, failure: 'failed', message: mismatch });
    expect(root.querySelector('[data-testid="update-download-failed"]')?.textContent).toBe(mismatch);
    expect(root.querySelector('[data-testid="update-verified"]')).toBeNull();

    await click(buttonByText(root, t.again));
    expect(root.querySelector<HTMLButtonElement>('[data-testid="update-check"]')!.textContent).toBe('…');
    await service.answer(published({ 'linux-x86_64': { url: file.url, sha256: file.sha256 } }));
    expect(root.querySelector('[data-testid="update-download-failed"]')).toBeNull();
    expect(root.querySelector('[data-testid="update-download"]')!.textContent).toBe(t.download);
  });
});
