// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanUp, click, mount } from '../../app/testDom.ts';
import { learnerStore } from '../../app/learner.ts';
import { usageTexts } from '../../messages/usage.ts';
import { UsageCard } from './UsageCard.tsx';

const t = usageTexts.usage.card;

afterEach(cleanUp);

const logSwitch = (root: HTMLElement) => root.querySelector<HTMLInputElement>('[data-testid="settings-usage-log"]');
const framesSwitch = (root: HTMLElement) => root.querySelector<HTMLInputElement>('[data-testid="settings-usage-frames"]');
const stored = () => {
  const { usageLog, usageFrames } = learnerStore.getStore().settings;
  return { usageLog, usageFrames };
};

describe('the usage log card', () => {
  it('starts off, with its title, note and folder line, and no pictures switch', async () => {
    const root = await mount(<UsageCard />);
    expect(root.querySelector('h2')?.textContent).toBe('تسجيل بيانات التطوير');
    expect(root.textContent).toContain(t.note);
    expect(root.textContent).toContain('المجلد: usagedata/ — مُستثنى من git');
    expect(logSwitch(root)?.checked).toBe(false);
    expect(logSwitch(root)?.closest('label')?.textContent).toBe('سجّل الأحداث والمحاولات');
    expect(framesSwitch(root)).toBeNull();
    expect(root.textContent).not.toContain(t.framesWarning);
  });

  it('turns the log on, then pictures with their warning; the log off takes the pictures with it', async () => {
    const root = await mount(<UsageCard />);
    await click(logSwitch(root));
    expect(stored()).toEqual({ usageLog: true, usageFrames: false });
    expect(framesSwitch(root)?.closest('label')?.textContent).toBe('واحفظ صوراً من الكاميرا أيضاً');
    expect(root.textContent).not.toContain(t.framesWarning);

    await click(framesSwitch(root));
    expect(stored()).toEqual({ usageLog: true, usageFrames: true });
    expect(root.querySelector('.notice--warning')?.textContent).toBe(
      'الصور تُحفَظ على القرص في usagedata/…/frames. هذا يُبطل وعد «الصورة لا تُحفَظ» ما دام مفعّلاً، ولذلك تقوله المرآة صراحةً أثناء التسجيل.',
    );
    // The paths keep their slashes where they belong inside the Arabic lines.
    expect([...root.querySelectorAll('bdi[dir="ltr"]')].map((b) => b.textContent)).toEqual(['usagedata/…/frames', 'usagedata/']);

    await click(logSwitch(root));
    expect(stored()).toEqual({ usageLog: false, usageFrames: false });
    expect(framesSwitch(root)).toBeNull();
    expect(root.textContent).not.toContain(t.framesWarning);

    // Back on, the pictures stay off.
    await click(logSwitch(root));
    expect(stored()).toEqual({ usageLog: true, usageFrames: false });
    expect(framesSwitch(root)?.checked).toBe(false);
  });

  it('turning pictures off keeps the log', async () => {
    learnerStore.updateSettings({ usageLog: true, usageFrames: true });
    const root = await mount(<UsageCard />);
    expect(framesSwitch(root)?.checked).toBe(true);
    await click(framesSwitch(root));
    expect(stored()).toEqual({ usageLog: true, usageFrames: false });
    expect(root.textContent).not.toContain(t.framesWarning);
  });
});
