// Around everything: an error that escapes the shell replaces the window
// with a plain page; the stored progress is untouched.
import { Component, type ComponentChildren } from 'preact';

interface State {
  error: Error | null;
}

export class FatalBoundary extends Component<{ children: ComponentChildren }, State> {
  override state: State = { error: null };

  override componentDidCatch(error: unknown): void {
    this.setState({ error: error instanceof Error ? error : new Error(String(error)) });
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        dir="rtl"
        lang="ar"
        style={{ padding: 24, lineHeight: 1.8, color: '#e8dcc8', background: '#141210', minHeight: '100vh' }}
      >
        <h1>تعذّر تشغيل التطبيق</h1>
        <p>{error.message}</p>
        <p>تقدّمك محفوظ. أعد فتح التطبيق، وإن تكرّر الأمر فأخبرني بالرسالة أعلاه.</p>
      </div>
    );
  }
}
