// Around each screen: a screen that fails while drawing is replaced by a
// panel, and the rest of the application keeps working. The shell keys the
// boundary by route, so navigating anywhere clears a caught error. A caught
// error is also written to the usage log when a session records.
import { Component, type ComponentChildren, type ErrorInfo } from 'preact';
import { usageRecorder } from '../usage/page.ts';
import type { UsageRecorder } from '../usage/recorder.ts';
import { appText } from './texts.ts';
import './ScreenBoundary.css';

interface Props {
  children: ComponentChildren;
  onBack: () => void;
  /** The screen's route name, for the usage log. */
  where?: string;
  usage?: Pick<UsageRecorder, 'event'>;
}

/** How much of the component trace the usage log keeps. */
export const RENDER_ERROR_STACK_CHARS = 2000;

/** The usage event of a screen that failed to draw. */
export function renderErrorEvent(where: string | undefined, error: Error, info: ErrorInfo | undefined): Record<string, string> {
  // Preact names the components only with its debug helpers loaded; the error's own trace is the next best thing.
  const stack = info?.componentStack || error.stack || '';
  return { where: where || 'unknown', message: error.message, componentStack: stack.slice(0, RENDER_ERROR_STACK_CHARS) };
}

interface State {
  error: Error | null;
  /** Bumped by "try again" so the screen is drawn afresh, its own state included. */
  attempt: number;
}

export class ScreenBoundary extends Component<Props, State> {
  override state: State = { error: null, attempt: 0 };

  static override getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const caught = error instanceof Error ? error : new Error(String(error));
    (this.props.usage ?? usageRecorder).event('render_error', renderErrorEvent(this.props.where, caught, info));
  }

  override render() {
    const { error, attempt } = this.state;
    if (!error) return <div key={attempt} class="screen-boundary">{this.props.children}</div>;
    return (
      <section class="screen-error card" role="alert">
        <p class="screen-error__title">
          <strong>{appText('screenError.title')}</strong>
        </p>
        <p class="screen-error__message">{error.message}</p>
        <div class="screen-error__actions">
          <button
            type="button"
            class="btn btn--primary"
            onClick={() => this.setState((s) => ({ error: null, attempt: s.attempt + 1 }))}
          >
            {appText('screenError.retry')}
          </button>
          <button type="button" class="btn" onClick={() => this.props.onBack()}>
            {appText('screenError.back')}
          </button>
        </div>
      </section>
    );
  }
}
