// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { cleanUp, mount } from './testDom.ts';
import { renameRoute, useRoute, type CurrentRoute } from './route.ts';

afterEach(cleanUp);

describe('following the address', () => {
  it('opens another screen on a hash change, and only renames the open one when it names its record', async () => {
    const seen: CurrentRoute[] = [];
    function Probe() {
      seen.push(useRoute());
      return null;
    }
    const go = (hash: string) =>
      act(() => {
        location.hash = hash;
        window.dispatchEvent(new HashChangeEvent('hashchange'));
      });
    await go('#/compose');
    await mount(<Probe />);
    const last = () => seen[seen.length - 1];
    const opened = last().screen;
    expect(last().route).toEqual({ name: 'compose' });

    await act(() => renameRoute({ name: 'compose', id: 'm1' }));
    expect(location.hash).toBe('#/compose/m1');
    expect(last()).toEqual({ route: { name: 'compose', id: 'm1' }, screen: opened });
    // The same address again is no news; a hash change to it is not a new screen either.
    await go('#/compose/m1');
    expect(last().screen).toBe(opened);

    await go('#/compose');
    expect(last()).toEqual({ route: { name: 'compose' }, screen: opened + 1 });
    await go('#/melody/m1');
    expect(last()).toEqual({ route: { name: 'melody', id: 'm1' }, screen: opened + 2 });
  });
});
