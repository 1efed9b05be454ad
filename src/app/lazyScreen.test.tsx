// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { shellTexts } from '../messages/shell.ts';
import { lazyScreen } from './lazyScreen.tsx';
import { ScreenBoundary } from './ScreenBoundary.tsx';
import { buttonByText, cleanUp, click, mount, settle } from './testDom.ts';

afterEach(cleanUp);

function Greeting({ name }: { name: string }) {
  return <p class="greeting">{`مرحباً ${name}`}</p>;
}

describe('a screen whose code comes when it is shown', () => {
  it('draws the screen with its props once the code has come, and asks for the code once', async () => {
    let loads = 0;
    const Screen = lazyScreen(async () => {
      loads += 1;
      return Greeting;
    });
    const first = await mount(<Screen name="سمير" />);
    await settle();
    expect(first.querySelector('.greeting')?.textContent).toBe('مرحباً سمير');
    const second = await mount(<Screen name="ليلى" />);
    expect(second.querySelector('.greeting')?.textContent).toBe('مرحباً ليلى');
    expect(loads).toBe(1);
  });

  it('shows a failed load in the screen boundary, and "try again" asks for the code anew', async () => {
    let loads = 0;
    const Screen = lazyScreen(async () => {
      loads += 1;
      if (loads === 1) throw new Error('the code did not arrive');
      return Greeting;
    });
    const root = await mount(
      <ScreenBoundary onBack={() => {}}>
        <Screen name="سمير" />
      </ScreenBoundary>,
    );
    await settle();
    expect(root.querySelector('.screen-error__message')?.textContent).toBe('the code did not arrive');

    await click(buttonByText(root, shellTexts.screenError.retry));
    await settle();
    expect(root.querySelector('.greeting')?.textContent).toBe('مرحباً سمير');
    expect(loads).toBe(2);
  });
});
