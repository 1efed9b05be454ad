// "صفّي": the teacher's students. The service decides who is a teacher, so
// the screen asks it first whatever the cached flag says; then come the join
// requests, the requests sent, one card per student (those who went longest
// without practice first) and the search to add a student.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useSignedIn } from '../app/account.ts';
import { useLearnerStore } from '../app/learner.ts';
import { accountRouteFrom } from '../app/route.ts';
import { instrumentById } from '../music/index.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import {
  TEACHING_INSTRUMENTS,
  classOrder,
  classSubtitle,
  daysDisplay,
  daysSince,
  readMine,
  readPeople,
  readStudents,
  teacherView,
  type ClassStudent,
  type TeachingLink,
} from '../teaching/model.ts';
import { pageTeachingService, type TeachingService } from '../teaching/page.ts';
import { DebouncedSearch, type SearchState } from '../teaching/search.ts';
import { digits, instrumentName, teachText } from '../teaching/texts.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './settings/TeacherCards.css';
import './Class.css';

export interface ClassScreenProps extends ScreenProps {
  service?: TeachingService;
  session?: AccountSession;
  today?: () => Date;
}

type Loaded =
  | { phase: 'loading' }
  | { phase: 'notTeacher' }
  | { phase: 'failed'; message: string }
  | { phase: 'ready'; teaching: TeachingLink[]; students: ClassStudent[] };

/** Needed after trimming before the add-a-student search asks. */
const SEARCH_MIN_CHARS = 2;

export function ClassScreen({ navigate, service = pageTeachingService, session = accountSession, today = () => new Date() }: ClassScreenProps) {
  const signedIn = useSignedIn(session);
  const [loaded, setLoaded] = useState<Loaded>({ phase: 'loading' });
  const [warning, setWarning] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = async () => {
    const mine = await service.call('teaching_mine');
    if (!alive.current) return;
    if (!mine.ok) return setLoaded({ phase: 'failed', message: mine.message || teachText('teaching.failed') });
    const read = readMine(mine.value);
    // The answer also corrects a stale cached flag, so the navigation follows.
    if (session.current().teacher !== read.isTeacher) {
      session.accounts.client.tokens.setTeacherFlag(read.isTeacher);
      session.reload();
    }
    if (!read.isTeacher) return setLoaded({ phase: 'notTeacher' });
    const result = await service.call('teaching_class');
    if (!alive.current) return;
    if (!result.ok) return setLoaded({ phase: 'failed', message: result.message || teachText('teaching.failed') });
    setLoaded({ phase: 'ready', teaching: read.teaching, students: readStudents(result.value) });
  };
  useEffect(() => {
    if (signedIn) void load();
  }, [service, signedIn]);

  const act = async (command: string, payload: unknown): Promise<boolean> => {
    if (busy) return false;
    setBusy(true);
    const result = await service.call(command, payload);
    if (!alive.current) return false;
    setBusy(false);
    setWarning(result.ok ? null : result.message || teachText('teaching.failed'));
    await load();
    return result.ok;
  };

  const head = (subtitle?: string) => (
    <header class="screen__head">
      <h1 id="class-head" class="screen__title">
        {teachText('teaching.class.title')}
      </h1>
      {subtitle && (
        <p class="screen__subtitle" data-testid="class-subtitle">
          {subtitle}
        </p>
      )}
    </header>
  );

  if (!signedIn) {
    return (
      <section class="screen class" aria-labelledby="class-head">
        {head()}
        <div class="notice class__notice">
          <p>{teachText('teaching.signIn')}</p>
          <button type="button" class="btn btn--primary" onClick={() => navigate(accountRouteFrom({ name: 'class' }))}>
            {teachText('teaching.signInButton')}
          </button>
        </div>
      </section>
    );
  }
  if (loaded.phase !== 'ready') {
    return (
      <section class="screen class" aria-labelledby="class-head">
        {head()}
        {loaded.phase === 'notTeacher' && (
          <p class="notice class__notice" data-testid="class-not-teacher">
            {teachText('teaching.class.notTeacher')}
          </p>
        )}
        {loaded.phase === 'failed' && (
          <p class="notice notice--warning" role="alert" data-testid="class-warning">
            {loaded.message}
          </p>
        )}
      </section>
    );
  }

  const now = today();
  const { joins, sent } = teacherView(loaded.teaching);
  const students = classOrder(loaded.students, now);
  const nothing = students.length === 0 && joins.length === 0 && sent.length === 0;
  return (
    <section class="screen class" aria-labelledby="class-head">
      {head(students.length > 0 ? classSubtitle(students, now) : undefined)}
      {warning && (
        <p class="notice notice--warning" role="alert" data-testid="class-warning">
          {warning}
        </p>
      )}
      {joins.length > 0 && (
        <section class="card class__section" aria-labelledby="class-joins">
          <h2 id="class-joins" class="class__section-title">
            {teachText('teaching.class.joinTitle')}
          </h2>
          {joins.map((link) => (
            <div key={link.id} class="teach-card__item" data-testid="class-join">
              <p class="teach-card__line">
                {teachText('teaching.class.join', { name: link.person.nameAr, instrument: instrumentName(link.instrumentId) })}
              </p>
              <p class="class__note">{teachText('teaching.class.joinNote')}</p>
              <div class="teach-card__buttons">
                <button type="button" class="btn btn--primary" disabled={busy} onClick={() => void act('teaching_respond', { id: link.id, accept: true })}>
                  {teachText('teaching.class.accept')}
                </button>
                <button type="button" class="btn btn--ghost" disabled={busy} onClick={() => void act('teaching_respond', { id: link.id, accept: false })}>
                  {teachText('teaching.class.refuse')}
                </button>
              </div>
            </div>
          ))}
        </section>
      )}
      {sent.length > 0 && (
        <section class="card class__section" aria-labelledby="class-sent">
          <h2 id="class-sent" class="class__section-title">
            {teachText('teaching.class.sentTitle')}
          </h2>
          <ul class="class__sent">
            {sent.map((link) => (
              <li key={link.id} data-testid="class-sent">
                {teachText('teaching.class.sent', { name: link.person.nameAr, instrument: instrumentName(link.instrumentId) })}
              </li>
            ))}
          </ul>
        </section>
      )}
      {nothing && (
        <p class="class__empty" data-testid="class-empty">
          {teachText('teaching.class.empty')}
        </p>
      )}
      {students.length > 0 && (
        <ul class="class__students">
          {students.map((student) => (
            <StudentCard key={student.linkId} student={student} today={now} />
          ))}
        </ul>
      )}
      <AddStudent service={service} onRequest={(username, instrumentId) => act('teaching_request', { username, instrumentId, direction: 'teacher' })} />
    </section>
  );
}

function StudentCard({ student, today }: { student: ClassStudent; today: Date }) {
  const progress = student.sharing ? student.progress : undefined;
  const days = progress ? daysDisplay(daysSince(progress.lastPracticedOn, today)) : null;
  return (
    <li class="card class__student" data-testid="class-student" data-username={student.person.username}>
      <p class="class__student-name">
        <strong>{student.person.nameAr}</strong> <span class="chip">{instrumentName(student.instrumentId)}</span>
      </p>
      {progress && days ? (
        <dl class="class__figures">
          <div>
            <dt>{teachText('teaching.class.last')}</dt>
            <dd class={`class__days class__days--${days.tone}`} data-testid="class-days">
              {days.text}
            </dd>
          </div>
          <div>
            <dt>{teachText('teaching.class.lessons')}</dt>
            <dd>
              {digits(progress.lessonsDone)} {teachText('teaching.class.of')} {digits(progress.lessonsTotal)}
            </dd>
          </div>
          <div>
            <dt>{teachText('teaching.class.twoWeeks')}</dt>
            <dd>
              {digits(progress.recentMinutes)} {teachText('teaching.class.minutes')}
            </dd>
          </div>
          {progress.streakDays > 1 && (
            <div>
              <dt>{teachText('teaching.class.streak')}</dt>
              <dd>
                {digits(progress.streakDays)} {teachText('teaching.class.streakDays')}
              </dd>
            </div>
          )}
        </dl>
      ) : (
        <p class="class__note">{teachText('teaching.class.noFigures')}</p>
      )}
    </li>
  );
}

function AddStudent({ service, onRequest }: { service: TeachingService; onRequest: (username: string, instrumentId: string) => Promise<boolean> }) {
  const [instrument, setInstrument] = useState(instrumentById(useLearnerStore().settings.instrumentId).id);
  const [field, setField] = useState('');
  const [state, setState] = useState<SearchState<unknown>>({ phase: 'idle' });
  const search = useMemo(
    () => new DebouncedSearch<unknown>((q) => service.callArgs('teaching_search', { q }), setState, { minChars: SEARCH_MIN_CHARS }),
    [service],
  );
  useEffect(() => () => search.dispose(), [search]);
  const people = state.phase === 'done' ? readPeople(state.value) : [];

  const pick = async (username: string) => {
    if (await onRequest(username, instrument)) {
      setField('');
      search.input('');
    }
  };

  return (
    <section class="card class__section class__add" aria-labelledby="class-add">
      <h2 id="class-add" class="class__section-title">
        {teachText('teaching.class.add')}
      </h2>
      <label class="class__field">
        <span>{teachText('teaching.class.addInstrument')}</span>
        <select value={instrument} data-testid="class-add-instrument" onChange={(e) => setInstrument((e.currentTarget as HTMLSelectElement).value)}>
          {TEACHING_INSTRUMENTS.map((id) => (
            <option key={id} value={id}>
              {instrumentName(id)}
            </option>
          ))}
        </select>
      </label>
      <input
        type="search"
        class="teach-input"
        aria-label={teachText('teaching.class.searchPlaceholder')}
        placeholder={teachText('teaching.class.searchPlaceholder')}
        value={field}
        data-testid="class-search"
        onInput={(e) => {
          const value = (e.currentTarget as HTMLInputElement).value;
          setField(value);
          search.input(value);
        }}
      />
      {(state.phase === 'idle' || state.phase === 'short') && <p class="class__note">{teachText('teaching.class.searchHint')}</p>}
      {state.phase === 'busy' && <p class="class__note">{teachText('teaching.class.searchBusy')}</p>}
      {state.phase === 'failed' && (
        <p class="notice notice--warning" role="alert">
          {state.message}
        </p>
      )}
      {state.phase === 'done' && people.length === 0 && (
        <p class="class__note" data-testid="class-search-empty">
          {teachText('teaching.class.searchEmpty')}
        </p>
      )}
      {people.length > 0 && (
        <ul class="class__people">
          {people.map((person) => {
            const already = person.already.includes(instrument);
            return (
              <li key={person.username}>
                <button
                  type="button"
                  class="row-button class__person"
                  data-testid="class-person"
                  disabled={already}
                  onClick={() => void pick(person.username)}
                >
                  <strong>{person.nameAr}</strong>
                  <span dir="ltr" class="class__username">
                    {person.username}
                  </span>
                  {already ? (
                    <span class="class__already">{teachText('teaching.class.already', { instrument: instrumentName(instrument) })}</span>
                  ) : (
                    person.already.length > 0 && (
                      <span class="class__already">
                        {teachText('teaching.class.teachesOther') + person.already.map(instrumentName).join(teachText('teaching.class.separator'))}
                      </span>
                    )
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <p class="class__note">{teachText('teaching.class.addNote')}</p>
    </section>
  );
}
