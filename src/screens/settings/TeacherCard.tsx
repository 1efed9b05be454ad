// "معلّمي": the learner's side of the teaching links — proposals from
// teachers, the active links with their sharing, the learner's own requests,
// refused people, and the form to ask a teacher by user name.
import { useEffect, useRef, useState } from 'preact/hooks';
import { instrumentById } from '../../music/index.ts';
import {
  SHARING_DAYS,
  TEACHING_INSTRUMENTS,
  boundaryDate,
  learnerView,
  readMine,
  sharingDaysOf,
  type SharingDays,
  type TeachingLink,
} from '../../teaching/model.ts';
import { pageProgressSync, pageTeachingService, type TeachingService } from '../../teaching/page.ts';
import { instrumentName, teachText } from '../../teaching/texts.ts';
import './TeacherCards.css';

export interface TeacherCardProps {
  service?: TeachingService;
  /** Told when sharing was switched on, so the figures go out at once. */
  onSharing?: () => void;
  /** The learner's instrument, the form's first choice. */
  instrumentId?: string;
  now?: () => number;
}

const SHARING_LABEL: Record<SharingDays, string> = { 30: 'teaching.mine.month', 90: 'teaching.mine.months3', 365: 'teaching.mine.year' };

export function TeacherCard({
  service = pageTeachingService,
  onSharing = () => void pageProgressSync.syncNow(),
  instrumentId = 'oud',
  now = () => Date.now(),
}: TeacherCardProps) {
  const [learning, setLearning] = useState<TeachingLink[] | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [username, setUsername] = useState('');
  const [instrument, setInstrument] = useState(instrumentById(instrumentId).id);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = async () => {
    const result = await service.call('teaching_mine');
    if (!alive.current) return;
    if (!result.ok) {
      setWarning(result.message || teachText('teaching.failed'));
      return;
    }
    setLearning(readMine(result.value).learning);
  };
  useEffect(() => void load(), [service]);

  /** Every action shows its failure, then the list is asked again so it shows the service's state. */
  const act = async (command: string, payload: unknown, after?: () => void): Promise<boolean> => {
    if (busy) return false;
    setBusy(true);
    const result = await service.call(command, payload);
    if (!alive.current) return false;
    setBusy(false);
    setWarning(result.ok ? null : result.message || teachText('teaching.failed'));
    if (result.ok) after?.();
    await load();
    return result.ok;
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    const name = username.trim();
    if (!name) return;
    const sent = await act('teaching_request', { username: name, instrumentId: instrument, direction: 'student' });
    if (sent && alive.current) {
      setAsking(false);
      setUsername('');
    }
  };

  const view = learnerView(learning ?? []);
  return (
    <section class="card settings__card teach-card" aria-labelledby="teacher-card-head" data-testid="teacher-card">
      <h2 id="teacher-card-head" class="settings__title">
        {teachText('teaching.mine.title')}
      </h2>
      {warning && (
        <p class="notice notice--warning" role="alert" data-testid="teacher-card-warning">
          {warning}
        </p>
      )}
      {view.proposals.map((link) => (
        <div key={link.id} class="teach-card__item" data-testid="teacher-proposal">
          <p class="teach-card__line">
            {teachText('teaching.mine.proposal', { name: link.person.nameAr, instrument: instrumentName(link.instrumentId) })}
          </p>
          <p class="settings__note">
            {teachText('teaching.mine.proposalNote')} <strong>{teachText('teaching.mine.proposalBold')}</strong>
            {teachText('teaching.mine.proposalTail')}
          </p>
          <div class="teach-card__buttons">
            <button type="button" class="btn btn--primary" disabled={busy} onClick={() => void act('teaching_respond', { id: link.id, accept: true })}>
              {teachText('teaching.mine.accept')}
            </button>
            <button type="button" class="btn btn--ghost" disabled={busy} onClick={() => void act('teaching_respond', { id: link.id, accept: false })}>
              {teachText('teaching.mine.refuse')}
            </button>
          </div>
        </div>
      ))}
      {learning !== null && view.active.length === 0 && view.proposals.length === 0 && (
        <p class="settings__text" data-testid="teacher-none">
          {teachText('teaching.mine.none')}
        </p>
      )}
      {view.active.map((link) => {
        const chosen = sharingDaysOf(link.sharesUntil, now());
        return (
          <div key={link.id} class="teach-card__item" data-testid="teacher-active">
            <p class="teach-card__name">
              <strong>{link.person.nameAr}</strong> <span class="chip">{instrumentName(link.instrumentId)}</span>
            </p>
            <p class="settings__note">{teachText('teaching.mine.sees')}</p>
            <div class="teach-card__sharing" role="group" aria-label={teachText('teaching.mine.keeps')}>
              <span>{teachText('teaching.mine.keeps')}</span>
              {SHARING_DAYS.map((days) => (
                <button
                  key={days}
                  type="button"
                  class={`btn${chosen === days ? ' settings__choice--on' : ' btn--ghost'}`}
                  aria-pressed={chosen === days}
                  data-days={days}
                  disabled={busy}
                  onClick={() => void act('teaching_sharing', { id: link.id, on: true, days }, onSharing)}
                >
                  {teachText(SHARING_LABEL[days])}
                </button>
              ))}
            </div>
            {link.sharesUntil && (
              <p class="settings__note" data-testid="teacher-boundary">
                {teachText('teaching.mine.before', { date: boundaryDate(link.sharesUntil) })}
              </p>
            )}
            <div class="teach-card__buttons">
              <button type="button" class="btn btn--ghost" disabled={busy} onClick={() => void act('teaching_end', { id: link.id })}>
                {teachText('teaching.mine.end')}
              </button>
            </div>
          </div>
        );
      })}
      {view.waiting.map((link) => (
        <p key={link.id} class="teach-card__line" data-testid="teacher-waiting">
          {teachText('teaching.mine.waiting', { name: link.person.nameAr, instrument: instrumentName(link.instrumentId) })}
        </p>
      ))}
      {view.blocked.map((link) => (
        <div key={link.id} class="teach-card__row" data-testid="teacher-blocked">
          <span>{teachText('teaching.mine.blocked', { name: link.person.nameAr })}</span>
          <button type="button" class="btn btn--ghost" disabled={busy} onClick={() => void act('teaching_unblock', { id: link.id })}>
            {teachText('teaching.mine.unblock')}
          </button>
        </div>
      ))}
      {asking ? (
        <form class="teach-card__form" onSubmit={submit} data-testid="teacher-ask-form">
          <label class="settings__field">
            <span>{teachText('teaching.mine.username')}</span>
            <input
              type="text"
              dir="ltr"
              lang="en"
              autocomplete="off"
              autocapitalize="off"
              spellcheck={false}
              class="teach-input"
              placeholder={teachText('teaching.mine.usernamePlaceholder')}
              value={username}
              onInput={(e) => setUsername((e.currentTarget as HTMLInputElement).value)}
            />
          </label>
          <label class="settings__field">
            <span>{teachText('teaching.mine.instrument')}</span>
            <select value={instrument} onChange={(e) => setInstrument((e.currentTarget as HTMLSelectElement).value)}>
              {TEACHING_INSTRUMENTS.map((id) => (
                <option key={id} value={id}>
                  {instrumentName(id)}
                </option>
              ))}
            </select>
          </label>
          <div class="teach-card__buttons">
            <button type="submit" class="btn btn--primary" disabled={busy || !username.trim()}>
              {teachText('teaching.mine.send')}
            </button>
            <button type="button" class="btn btn--ghost" onClick={() => setAsking(false)}>
              {teachText('teaching.mine.cancel')}
            </button>
          </div>
        </form>
      ) : (
        <div class="teach-card__buttons">
          <button type="button" class="btn" onClick={() => setAsking(true)}>
            {teachText('teaching.mine.ask')}
          </button>
        </div>
      )}
    </section>
  );
}
