// "المعلّمون": the teachers who chose to be listed, searched by what they
// write about themselves, for one instrument at a time. The learner asks;
// the teacher decides.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useSignedIn } from '../app/account.ts';
import { useLearnerStore } from '../app/learner.ts';
import { accountRouteFrom } from '../app/route.ts';
import { instrumentById } from '../music/index.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import { TEACHING_INSTRUMENTS, initialOf, readDirectory, type DirectoryEntry } from '../teaching/model.ts';
import { pageTeachingService, type TeachingService } from '../teaching/page.ts';
import { DebouncedSearch, type SearchState } from '../teaching/search.ts';
import { instrumentName, teachText } from '../teaching/texts.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './settings/TeacherCards.css';
import './Directory.css';

export interface DirectoryScreenProps extends ScreenProps {
  service?: TeachingService;
  session?: AccountSession;
}

export function DirectoryScreen({ navigate, service = pageTeachingService, session = accountSession }: DirectoryScreenProps) {
  const signedIn = useSignedIn(session);
  const learnerInstrument = instrumentById(useLearnerStore().settings.instrumentId).id;
  const [instrument, setInstrument] = useState(learnerInstrument);
  const [field, setField] = useState('');
  const [state, setState] = useState<SearchState<unknown>>({ phase: 'idle' });
  const [sending, setSending] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  // The search asks with the instrument chosen when it asks, not when it was typed.
  const instrumentRef = useRef(instrument);
  instrumentRef.current = instrument;
  const fieldRef = useRef(field);
  fieldRef.current = field;

  const search = useMemo(
    () =>
      new DebouncedSearch<unknown>(
        (q) => service.callArgs('teaching_directory', { q, instrumentId: instrumentRef.current }),
        setState,
      ),
    [service],
  );
  useEffect(() => () => search.dispose(), [search]);
  // The first list, and a new one whenever the instrument changes.
  useEffect(() => {
    if (signedIn) void search.now(fieldRef.current);
  }, [search, instrument, signedIn]);

  const teachers: DirectoryEntry[] = state.phase === 'done' ? readDirectory(state.value) : [];

  const ask = async (teacher: DirectoryEntry) => {
    if (sending) return;
    setSending(teacher.username);
    const result = await service.call('teaching_request', { username: teacher.username, instrumentId: instrument, direction: 'student' });
    setSending(null);
    setWarning(result.ok ? null : result.message || teachText('teaching.failed'));
    await search.now(fieldRef.current);
  };

  return (
    <section class="screen directory" aria-labelledby="directory-head">
      <header class="screen__head">
        <h1 id="directory-head" class="screen__title">
          {teachText('teaching.directory.title')}
        </h1>
        <p class="screen__subtitle">{teachText('teaching.directory.subtitle')}</p>
      </header>
      {!signedIn ? (
        <div class="notice directory__sign-in">
          <p>{teachText('teaching.signIn')}</p>
          <button type="button" class="btn btn--primary" onClick={() => navigate(accountRouteFrom({ name: 'directory' }))}>
            {teachText('teaching.signInButton')}
          </button>
        </div>
      ) : (
        <>
          <div class="directory__controls">
            <input
              type="search"
              class="teach-input directory__search"
              aria-label={teachText('teaching.directory.search')}
              placeholder={teachText('teaching.directory.search')}
              value={field}
              data-testid="directory-search"
              onInput={(e) => {
                const value = (e.currentTarget as HTMLInputElement).value;
                setField(value);
                search.input(value);
              }}
            />
            <label class="directory__instrument">
              <span>{teachText('teaching.directory.instrument')}</span>
              <select value={instrument} data-testid="directory-instrument" onChange={(e) => setInstrument((e.currentTarget as HTMLSelectElement).value)}>
                {TEACHING_INSTRUMENTS.map((id) => (
                  <option key={id} value={id}>
                    {instrumentName(id)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          {warning && (
            <p class="notice notice--warning" role="alert" data-testid="directory-warning">
              {warning}
            </p>
          )}
          {state.phase === 'failed' && (
            <p class="notice notice--warning" role="alert">
              {state.message}
            </p>
          )}
          {state.phase === 'done' && teachers.length === 0 && (
            <p class="directory__empty" data-testid="directory-empty">
              {teachText('teaching.directory.empty', { instrument: instrumentName(instrument) })}
            </p>
          )}
          <ul class="directory__list">
            {teachers.map((teacher) => (
              <li key={teacher.username} class="card directory__card" data-testid="directory-card">
                {teacher.photo ? (
                  <img class="teach-photo" src={teacher.photo} alt="" />
                ) : (
                  <span class="teach-photo teach-photo--initial" aria-hidden="true">
                    {initialOf(teacher.nameAr)}
                  </span>
                )}
                <div class="directory__body">
                  <h2 class="directory__name">
                    {teacher.nameAr}
                    {!teacher.accepting && <span class="directory__closed">{teachText('teaching.directory.notAccepting')}</span>}
                  </h2>
                  {teacher.whereAr && <p class="directory__where">{teacher.whereAr}</p>}
                  <ul class="chips">
                    {teacher.instruments.map((id) => (
                      <li key={id} class={`chip${id === instrument ? ' chip--accent' : ''}`}>
                        {instrumentName(id)}
                      </li>
                    ))}
                  </ul>
                  {teacher.bioAr && <p class="directory__bio">{teacher.bioAr}</p>}
                  {teacher.status === 'active' ? (
                    <p class="directory__state directory__state--active">
                      {teachText('teaching.directory.teaches', { instrument: instrumentName(teacher.linkInstrument ?? instrument) })}
                    </p>
                  ) : teacher.status === 'pending' ? (
                    <p class="directory__state">{teachText('teaching.directory.pending')}</p>
                  ) : (
                    <button
                      type="button"
                      class="btn btn--primary directory__ask"
                      disabled={sending !== null || !teacher.accepting}
                      onClick={() => void ask(teacher)}
                    >
                      {teachText('teaching.directory.ask', { instrument: instrumentName(instrument) })}
                    </button>
                  )}
                </div>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
