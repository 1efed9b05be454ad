// Around each screen: a screen that fails while drawing is replaced by a
// panel, and the rest of the application keeps working. The shell keys the
// boundary by route, so navigating anywhere clears a caught error.
import { Component, type ComponentChildren } from 'preact';
import { appText } from './texts.ts';
import './ScreenBoundary.css';

interface Props {
  children: ComponentChildren;
  onBack: () => void;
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
