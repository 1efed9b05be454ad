// The account card: signing in, asking for an account, and the note that the
// request arrived. Only a successful sign-in replaces the stored token.
import { useEffect, useRef, useState } from 'preact/hooks';
import { text } from '../messages/index.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import './SignInCard.css';

type View = 'signIn' | 'request' | 'received';

export interface SignInCardProps {
  session?: AccountSession;
  /** Called once the new token is stored. */
  onSignedIn?: () => void;
}

const t = (key: string) => text(`online.${key}`);

export function SignInCard({ session = accountSession, onSignedIn }: SignInCardProps) {
  const [view, setView] = useState<View>('signIn');
  const card = useRef<HTMLElement>(null);
  const first = useRef(true);
  // A keyboard or screen-reader user follows the card to its new view.
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    card.current?.querySelector<HTMLElement>('.sign-in__title')?.focus();
  }, [view]);
  return (
    <section ref={card} class="card sign-in" aria-labelledby="sign-in-title" data-view={view}>
      {view === 'signIn' && <SignInView session={session} onSignedIn={onSignedIn} onRequest={() => setView('request')} />}
      {view === 'request' && <RequestView session={session} onReceived={() => setView('received')} onBack={() => setView('signIn')} />}
      {view === 'received' && <ReceivedView onBack={() => setView('signIn')} />}
    </section>
  );
}

function Head({ title, subtitle }: { title: string; subtitle?: string }) {
  return (
    <header class="sign-in__head">
      <h1 id="sign-in-title" class="sign-in__title" tabIndex={-1}>
        {title}
      </h1>
      {subtitle && <p class="sign-in__subtitle">{subtitle}</p>}
    </header>
  );
}

function LinkButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" class="sign-in__link" onClick={onClick}>
      {label}
    </button>
  );
}

function ErrorLine({ message }: { message: string }) {
  return (
    <p class="sign-in__error" role="alert">
      {message}
    </p>
  );
}

function SignInView({ session, onSignedIn, onRequest }: { session: AccountSession; onSignedIn?: () => void; onRequest: () => void }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // A ref, not state: a second submit in the same tick must see the first.
  const running = useRef(false);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    const result = await session.accounts.signIn(username.trim(), password);
    running.current = false;
    setBusy(false);
    if (!result.ok) {
      setError(result.message);
      return;
    }
    // A storage that refuses would leave the learner signed out after all: say so rather than pretend.
    if (!session.keep(result.value)) {
      setError(t('notKept'));
      return;
    }
    onSignedIn?.();
  };

  return (
    <form class="sign-in__form" onSubmit={submit}>
      <Head title={t('signIn.title')} subtitle={t('signIn.subtitle')} />
      <label class="sign-in__field">
        <span class="sign-in__label">{t('signIn.username')}</span>
        <input
          class="sign-in__input sign-in__input--latin"
          name="username"
          type="text"
          dir="ltr"
          lang="en"
          autocomplete="username"
          autocapitalize="none"
          autocorrect="off"
          spellcheck={false}
          required
          value={username}
          onInput={(e) => setUsername(e.currentTarget.value)}
        />
      </label>
      <label class="sign-in__field">
        <span class="sign-in__label">{t('signIn.password')}</span>
        <input
          class="sign-in__input sign-in__input--latin"
          name="password"
          type="password"
          dir="ltr"
          autocomplete="current-password"
          required
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
      </label>
      {error && <ErrorLine message={error} />}
      <button type="submit" class="btn btn--primary sign-in__submit" aria-busy={busy}>
        {busy ? t('busy') : t('signIn.submit')}
      </button>
      <LinkButton label={t('signIn.toRequest')} onClick={onRequest} />
      <p class="sign-in__note">{t('signIn.forgot')}</p>
    </form>
  );
}

interface RequestFields {
  nameAr: string;
  username: string;
  contact: string;
  note: string;
}

function RequestView({ session, onReceived, onBack }: { session: AccountSession; onReceived: () => void; onBack: () => void }) {
  const [fields, setFields] = useState<RequestFields>({ nameAr: '', username: '', contact: '', note: '' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  const change = (key: keyof RequestFields) => (e: { currentTarget: { value: string } }) =>
    setFields((f) => ({ ...f, [key]: e.currentTarget.value }));

  const submit = async (event: Event) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    const result = await session.accounts.requestAccount({
      username: fields.username.trim(),
      nameAr: fields.nameAr.trim(),
      contact: fields.contact.trim(),
      note: fields.note.trim(),
    });
    running.current = false;
    setBusy(false);
    if (result.ok) onReceived();
    else setError(result.message);
  };

  return (
    <form class="sign-in__form" onSubmit={submit}>
      <Head title={t('request.title')} subtitle={t('request.subtitle')} />
      <label class="sign-in__field">
        <span class="sign-in__label">{t('request.nameAr')}</span>
        <input class="sign-in__input" name="nameAr" type="text" autocomplete="name" maxLength={120} required value={fields.nameAr} onInput={change('nameAr')} />
      </label>
      <label class="sign-in__field">
        <span class="sign-in__label">
          {t('request.username')}
          <span class="sign-in__hint">{t('request.usernameHint')}</span>
        </span>
        <input
          class="sign-in__input sign-in__input--latin"
          name="username"
          type="text"
          dir="ltr"
          lang="en"
          autocomplete="username"
          autocapitalize="none"
          autocorrect="off"
          spellcheck={false}
          minLength={3}
          maxLength={64}
          pattern="[!-~]+"
          required
          value={fields.username}
          onInput={change('username')}
        />
      </label>
      <label class="sign-in__field">
        <span class="sign-in__label">
          {t('request.contact')}
          <span class="sign-in__hint">{t('request.contactHint')}</span>
        </span>
        <input class="sign-in__input" name="contact" type="text" dir="auto" maxLength={200} value={fields.contact} onInput={change('contact')} />
      </label>
      <label class="sign-in__field">
        <span class="sign-in__label">
          {t('request.note')}
          <span class="sign-in__hint">{t('request.noteHint')}</span>
        </span>
        <textarea class="sign-in__input sign-in__textarea" name="note" rows={3} maxLength={2000} value={fields.note} onInput={change('note')} />
      </label>
      {error && <ErrorLine message={error} />}
      <button type="submit" class="btn btn--primary sign-in__submit" aria-busy={busy}>
        {busy ? t('busy') : t('request.submit')}
      </button>
      <LinkButton label={t('backToSignIn')} onClick={onBack} />
      <p class="sign-in__note">{t('request.warning')}</p>
    </form>
  );
}

function ReceivedView({ onBack }: { onBack: () => void }) {
  return (
    <div class="sign-in__form">
      <Head title={t('received.title')} />
      <p class="sign-in__text">{t('received.text')}</p>
      <p class="sign-in__note">{t('received.note')}</p>
      <LinkButton label={t('backToSignIn')} onClick={onBack} />
    </div>
  );
}
