// The friends card: requests by user name (the service has no search by
// name), the requests waiting for an answer, and the friends themselves.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { RoomCall } from '../../online/rooms.ts';
import { roomText } from './texts.ts';

interface Person {
  username: string;
  nameAr: string;
}

interface FriendsLists {
  friends: Person[];
  waiting: Person[];
}

const EMPTY: FriendsLists = { friends: [], waiting: [] };

function peopleOf(value: unknown): Person[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((p) =>
    typeof p === 'object' && p !== null
      ? [{ username: String((p as Person).username ?? ''), nameAr: String((p as Person).nameAr ?? '') }]
      : [],
  );
}

export interface FriendsCardProps {
  call: RoomCall;
  /** A failed request shows in the rooms screen's warning. */
  onFailure: (message: string) => void;
}

export function FriendsCard({ call, onFailure }: FriendsCardProps) {
  const [lists, setLists] = useState<FriendsLists>(EMPTY);
  const [field, setField] = useState('');
  const [sentNote, setSentNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // A failed load leaves the lists empty and says nothing.
  const load = async () => {
    const result = await call('friends_list');
    if (!alive.current) return;
    if (!result.ok) return setLists(EMPTY);
    const value = (result.value ?? {}) as Record<string, unknown>;
    setLists({ friends: peopleOf(value.friends), waiting: peopleOf(value.waiting) });
  };
  useEffect(() => void load(), [call]);

  const username = field.trim();
  const add = async (event: Event) => {
    event.preventDefault();
    if (!username || busy) return;
    setBusy(true);
    const result = await call('friends_request', { username });
    if (!alive.current) return;
    setBusy(false);
    if (!result.ok) return onFailure(result.message);
    const message = (result.value as { message?: unknown } | null)?.message;
    setSentNote(typeof message === 'string' && message ? message : roomText('friends.sent'));
    setField('');
  };

  // Whatever the answer, the list is asked again: it shows what the service holds.
  const respond = async (person: Person, accept: boolean) => {
    await call('friends_respond', { username: person.username, accept });
    if (alive.current) await load();
  };

  return (
    <section class="card rooms__card friends" aria-labelledby="friends-title">
      <h2 id="friends-title" class="rooms__card-title">
        {roomText('friends.title')}
      </h2>
      <p class="rooms__note">{roomText('friends.note')}</p>
      <form class="rooms__row" onSubmit={add}>
        <input
          class="rooms__input rooms__input--latin"
          type="text"
          dir="ltr"
          lang="en"
          autocomplete="off"
          spellcheck={false}
          aria-label={roomText('friends.title')}
          placeholder={roomText('friends.placeholder')}
          value={field}
          onInput={(e) => setField((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="btn" disabled={!username || busy}>
          {roomText('friends.add')}
        </button>
      </form>
      {sentNote && <p class="friends__sent">{sentNote}</p>}
      {lists.waiting.length > 0 && (
        <div class="friends__waiting">
          <h3 class="friends__subtitle">{roomText('friends.waiting')}</h3>
          <ul class="friends__requests">
            {lists.waiting.map((person) => (
              <li key={person.username} class="friends__request">
                <span>
                  {person.nameAr} <span dir="ltr">({person.username})</span>
                </span>
                <button type="button" class="btn" onClick={() => void respond(person, true)}>
                  {roomText('friends.accept')}
                </button>
                <button type="button" class="btn btn--ghost" onClick={() => void respond(person, false)}>
                  {roomText('friends.refuse')}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      <p class="friends__list" data-testid="friends-list">
        {lists.friends.length > 0
          ? roomText('friends.list') + lists.friends.map((f) => f.nameAr).join(roomText('friends.separator'))
          : roomText('friends.none')}
      </p>
    </section>
  );
}
