// "صفحتي كمعلّم": the teacher's public page. The photo and the two switches
// are saved at once; the texts and the instruments wait for "احفظ". Every
// save sends the whole page.
import { useEffect, useRef, useState } from 'preact/hooks';
import { TEACHING_INSTRUMENTS, initialOf, readProfile, type TeacherProfile } from '../../teaching/model.ts';
import { pageTeachingService, type TeachingService } from '../../teaching/page.ts';
import { pagePhotoTools, preparePhoto, type PhotoTools } from '../../teaching/photo.ts';
import { digits, instrumentName, teachText } from '../../teaching/texts.ts';
import './TeacherCards.css';

export const BIO_MAX = 600;
export const WHERE_MAX = 120;
const SAVED_TAG_MS = 2000;

export interface TeacherProfileCardProps {
  service?: TeachingService;
  photoTools?: PhotoTools;
}

type Saved = Omit<TeacherProfile, 'nameAr'>;

function savedFields(p: TeacherProfile): Saved {
  return { bioAr: p.bioAr, whereAr: p.whereAr, instruments: p.instruments, photo: p.photo, listed: p.listed, accepting: p.accepting };
}

export function TeacherProfileCard({ service = pageTeachingService, photoTools = pagePhotoTools }: TeacherProfileCardProps) {
  const [profile, setProfile] = useState<TeacherProfile | null>(null);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [bio, setBio] = useState('');
  const [where, setWhere] = useState('');
  const [instruments, setInstruments] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [savedTag, setSavedTag] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  const tagTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      alive.current = false;
      if (tagTimer.current) clearTimeout(tagTimer.current);
    },
    [],
  );

  useEffect(() => {
    void (async () => {
      const result = await service.call('teaching_profile');
      if (!alive.current) return;
      if (!result.ok) return setLoadFailure(result.message || teachText('teaching.failed'));
      const read = readProfile(result.value);
      setProfile(read);
      setBio(read.bioAr);
      setWhere(read.whereAr);
      setInstruments(read.instruments);
    })();
  }, [service]);

  const save = async (changes: Partial<Saved>) => {
    if (!profile || busy) return;
    const next: Saved = { ...savedFields(profile), ...changes };
    setBusy(true);
    const result = await service.call('teaching_profile_save', next);
    if (!alive.current) return;
    setBusy(false);
    if (!result.ok) return setWarning(result.message || teachText('teaching.failed'));
    setWarning(null);
    setProfile({ ...profile, ...next });
    setSavedTag(true);
    if (tagTimer.current) clearTimeout(tagTimer.current);
    tagTimer.current = setTimeout(() => {
      tagTimer.current = null;
      if (alive.current) setSavedTag(false);
    }, SAVED_TAG_MS);
  };

  const choosePhoto = async (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    const prepared = await preparePhoto(file, photoTools);
    if (!alive.current) return;
    if (!prepared.ok) return setWarning(teachText('teaching.profile.photoFailed'));
    await save({ photo: prepared.dataUrl });
  };

  const head = (
    <h2 id="teacher-profile-head" class="settings__title">
      {teachText('teaching.profile.title')}
      {savedTag && (
        <span class="teach-card__saved" data-testid="teacher-profile-saved">
          {teachText('teaching.profile.saved')}
        </span>
      )}
    </h2>
  );
  if (!profile) {
    return (
      <section class="card settings__card teach-card" aria-labelledby="teacher-profile-head" data-testid="teacher-profile">
        {head}
        {loadFailure && (
          <p class="notice notice--warning" role="alert">
            {loadFailure}
          </p>
        )}
      </section>
    );
  }

  const toggle = (id: string) => setInstruments((now) => (now.includes(id) ? now.filter((x) => x !== id) : [...now, id]));
  return (
    <section class="card settings__card teach-card" aria-labelledby="teacher-profile-head" data-testid="teacher-profile">
      {head}
      {warning && (
        <p class="notice notice--warning" role="alert" data-testid="teacher-profile-warning">
          {warning}
        </p>
      )}
      <div class="teach-card__photo-row">
        {profile.photo ? (
          <img class="teach-photo" src={profile.photo} alt={profile.nameAr} />
        ) : (
          <span class="teach-photo teach-photo--initial" aria-hidden="true">
            {initialOf(profile.nameAr)}
          </span>
        )}
        <strong>{profile.nameAr}</strong>
        <input ref={fileRef} type="file" accept="image/*" class="visually-hidden" tabIndex={-1} aria-hidden="true" onChange={(e) => void choosePhoto(e)} data-testid="teacher-profile-file" />
        <button type="button" class="btn" disabled={busy} onClick={() => fileRef.current?.click()}>
          {teachText('teaching.profile.choosePhoto')}
        </button>
        {profile.photo && (
          <button type="button" class="btn btn--ghost" disabled={busy} onClick={() => void save({ photo: '' })}>
            {teachText('teaching.profile.removePhoto')}
          </button>
        )}
      </div>
      <label class="settings__field">
        <span>{teachText('teaching.profile.bio')}</span>
        <textarea
          class="teach-input teach-input--area"
          rows={4}
          maxLength={BIO_MAX}
          placeholder={teachText('teaching.profile.bioPlaceholder')}
          value={bio}
          onInput={(e) => setBio((e.currentTarget as HTMLTextAreaElement).value.slice(0, BIO_MAX))}
        />
        <span class="settings__note teach-card__counter">{digits(teachText('teaching.profile.counter', { n: bio.length }))}</span>
      </label>
      <label class="settings__field">
        <span>{teachText('teaching.profile.where')}</span>
        <input
          type="text"
          class="teach-input"
          maxLength={WHERE_MAX}
          value={where}
          onInput={(e) => setWhere((e.currentTarget as HTMLInputElement).value.slice(0, WHERE_MAX))}
        />
      </label>
      <div class="settings__field">
        <span>{teachText('teaching.profile.instruments')}</span>
        <div class="teach-card__buttons">
          {TEACHING_INSTRUMENTS.map((id) => (
            <button
              key={id}
              type="button"
              class={`btn${instruments.includes(id) ? ' settings__choice--on' : ' btn--ghost'}`}
              aria-pressed={instruments.includes(id)}
              onClick={() => toggle(id)}
            >
              {instrumentName(id)}
            </button>
          ))}
        </div>
      </div>
      <label class="settings__switch">
        <input type="checkbox" role="switch" checked={profile.listed} disabled={busy} data-testid="teacher-profile-listed" onChange={(e) => void save({ listed: (e.currentTarget as HTMLInputElement).checked })} />
        <span>{teachText('teaching.profile.listed')}</span>
      </label>
      <p class="settings__note">{teachText('teaching.profile.listedNote')}</p>
      {profile.listed && (
        <label class="settings__switch">
          <input type="checkbox" role="switch" checked={profile.accepting} disabled={busy} data-testid="teacher-profile-accepting" onChange={(e) => void save({ accepting: (e.currentTarget as HTMLInputElement).checked })} />
          <span>{teachText('teaching.profile.accepting')}</span>
        </label>
      )}
      <div class="teach-card__buttons">
        <button type="button" class="btn btn--primary" disabled={busy} onClick={() => void save({ bioAr: bio, whereAr: where, instruments })}>
          {teachText('teaching.profile.save')}
        </button>
      </div>
    </section>
  );
}
