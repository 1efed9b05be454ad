// A screen whose code arrives when it is first shown, so that the first
// screen of a start does not wait for the code of every other one. A failed
// load throws into the screen's boundary, whose "try again" asks anew.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let screen: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const start = () =>
    (loading ??= load().then(
      (loaded) => (screen = loaded),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    ));

  return function LazyScreen(props: P) {
    const [failure, setFailure] = useState<unknown>(null);
    const [, setLoaded] = useState(false);
    useEffect(() => {
      if (screen) return;
      let live = true;
      start().then(
        () => live && setLoaded(true),
        (error: unknown) => live && setFailure(error ?? new Error('load failed')),
      );
      return () => {
        live = false;
      };
    }, []);
    if (failure) throw failure;
    const Screen = screen;
    return Screen ? <Screen {...props} /> : null;
  };
}
