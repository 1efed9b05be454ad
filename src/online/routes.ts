// The browser line's route table: how each command of the service becomes a
// request to the page's own origin. The desktop-only commands are absent.
import type { ServiceArgs } from './types.ts';

export interface ServiceRoute {
  method: 'GET' | 'POST';
  /** Begins with "/api/". */
  path: string;
  auth: boolean;
  /** Text beginning "?". */
  query?: (args: ServiceArgs) => string;
  /** The JSON body; without a builder it is the arguments less the token. */
  body?: (args: ServiceArgs) => unknown;
}

/** A missing query value becomes empty text; every value is percent-encoded. */
export function queryOf(args: ServiceArgs, names: readonly string[]): string {
  const pairs = names.map((name) => {
    const value = args[name];
    const written = value === undefined || value === null ? '' : String(value);
    return `${encodeURIComponent(name)}=${encodeURIComponent(written)}`;
  });
  return `?${pairs.join('&')}`;
}

export function withoutToken(args: ServiceArgs): ServiceArgs {
  const { token: _token, ...rest } = args;
  return rest;
}

const bodyArg = (args: ServiceArgs) => args.body;

const get = (path: string, query?: readonly string[]): ServiceRoute =>
  query ? { method: 'GET', path, auth: true, query: (args) => queryOf(args, query) } : { method: 'GET', path, auth: true };

const post = (path: string): ServiceRoute => ({ method: 'POST', path, auth: true, body: bodyArg });

export const SERVICE_ROUTES: Readonly<Record<string, ServiceRoute>> = {
  // Accounts, updates and assistance.
  account_login: { method: 'POST', path: '/api/auth/login', auth: false, body: withoutToken },
  account_request: {
    method: 'POST',
    path: '/api/auth/request',
    auth: false,
    body: (args) => ({
      username: args.username,
      nameAr: args.nameAr ?? args.name_ar,
      contact: args.contact,
      note: args.note,
    }),
  },
  version_check: { method: 'GET', path: '/api/version', auth: false },
  assist_setup: { method: 'POST', path: '/api/assist', auth: true, body: withoutToken },
  assist_mic: { method: 'POST', path: '/api/assist/mic', auth: true, body: withoutToken },
  telemetry_send: { method: 'POST', path: '/api/telemetry', auth: true, body: (args) => args.payload },

  // Friends.
  friends_list: get('/api/friends'),
  friends_request: post('/api/friends/request'),
  friends_respond: post('/api/friends/respond'),

  // Rooms.
  room_create: post('/api/rooms/create'),
  room_join: post('/api/rooms/join'),
  room_poll: post('/api/rooms/poll'),
  room_start: post('/api/rooms/start'),
  room_leave: post('/api/rooms/leave'),
  room_set_exercise: post('/api/rooms/set-exercise'),
  room_solo: post('/api/rooms/solo'),
  room_mute: post('/api/rooms/mute'),
  room_remove: post('/api/rooms/remove'),
  room_signal: post('/api/rooms/signal'),

  // Teaching.
  teaching_mine: get('/api/teaching/mine'),
  teaching_request: post('/api/teaching/request'),
  teaching_respond: post('/api/teaching/respond'),
  teaching_sharing: post('/api/teaching/sharing'),
  teaching_end: post('/api/teaching/end'),
  teaching_unblock: post('/api/teaching/unblock'),
  teaching_class: get('/api/teaching/class'),
  teaching_directory: get('/api/teaching/directory', ['q', 'instrumentId']),
  teaching_search: get('/api/teaching/search', ['q']),
  teaching_profile: get('/api/teaching/profile'),
  teaching_profile_save: post('/api/teaching/profile/save'),
  teaching_student: get('/api/teaching/student', ['username', 'instrumentId']),
  progress_sync: post('/api/progress/sync'),

  // Saved melodies.
  score_list: get('/api/scores'),
  score_save: post('/api/scores/save'),
  score_update: post('/api/scores/update'),
  score_delete: post('/api/scores/delete'),
  score_copy: post('/api/scores/copy'),
  score_import: post('/api/scores/import'),
  score_import_status: get('/api/scores/import/status', ['job']),
};

/** Answered by the desktop host alone; the browser line has no route for them. */
export const DESKTOP_ONLY_COMMANDS = ['update_target', 'open_download_page', 'download_update', 'reveal_file'] as const;

/** The authenticated GET commands without a query: they take the token alone. */
export const TOKEN_ONLY_COMMANDS: ReadonlySet<string> = new Set([
  'friends_list',
  'score_list',
  'teaching_mine',
  'teaching_class',
  'teaching_profile',
]);

export function routeFor(command: string): ServiceRoute | undefined {
  return Object.prototype.hasOwnProperty.call(SERVICE_ROUTES, command) ? SERVICE_ROUTES[command] : undefined;
}

/** Milliseconds the browser line waits for an answer. */
export function timeoutFor(command: string): number {
  return command === 'score_import' ? 190_000 : 20_000;
}
