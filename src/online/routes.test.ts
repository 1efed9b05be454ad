import { describe, expect, it } from 'vitest';
import { ServiceClient } from './client.ts';
import { SERVICE_ROUTES } from './routes.ts';
import { MemoryStorage, fakeFetch } from './testFakes.ts';

const T = 'tok';
const body = { x: 1, note: 'ع' };

// command, args, method, URL, whether a bearer token is sent, the JSON body sent (undefined for GET).
const CASES: [string, Record<string, unknown>, 'GET' | 'POST', string, boolean, unknown][] = [
  ['account_login', { username: 'samir', password: ' s3 ' }, 'POST', '/api/auth/login', false, { username: 'samir', password: ' s3 ' }],
  ['account_request', { username: 'u', nameAr: 'سمير', contact: 'c', note: 'n', extra: 1 }, 'POST', '/api/auth/request', false, { username: 'u', nameAr: 'سمير', contact: 'c', note: 'n' }],
  ['version_check', {}, 'GET', '/api/version', false, undefined],
  ['assist_setup', { token: T, instrument: 'oud', failing: ['framing'], quality: { luminance: 0.4, handScale: 1, detectionRate: 0.9, fps: 30 }, frameBase64: 'QQ==' }, 'POST', '/api/assist', true, { instrument: 'oud', failing: ['framing'], quality: { luminance: 0.4, handScale: 1, detectionRate: 0.9, fps: 30 }, frameBase64: 'QQ==' }],
  ['assist_mic', { token: T, source: 'mic', failing: [], quality: { snrDb: 20, dropoutRate: 0, medianConf: 0.9, silentShare: 0.1 } }, 'POST', '/api/assist/mic', true, { source: 'mic', failing: [], quality: { snrDb: 20, dropoutRate: 0, medianConf: 0.9, silentShare: 0.1 } }],
  ['telemetry_send', { token: T, payload: { counters: { a: 1 } } }, 'POST', '/api/telemetry', true, { counters: { a: 1 } }],
  ['friends_list', { token: T }, 'GET', '/api/friends', true, undefined],
  ['friends_request', { token: T, body }, 'POST', '/api/friends/request', true, body],
  ['friends_respond', { token: T, body }, 'POST', '/api/friends/respond', true, body],
  ['room_create', { token: T, body }, 'POST', '/api/rooms/create', true, body],
  ['room_join', { token: T, body }, 'POST', '/api/rooms/join', true, body],
  ['room_poll', { token: T, body }, 'POST', '/api/rooms/poll', true, body],
  ['room_start', { token: T, body }, 'POST', '/api/rooms/start', true, body],
  ['room_leave', { token: T, body }, 'POST', '/api/rooms/leave', true, body],
  ['room_set_exercise', { token: T, body }, 'POST', '/api/rooms/set-exercise', true, body],
  ['room_solo', { token: T, body }, 'POST', '/api/rooms/solo', true, body],
  ['room_mute', { token: T, body }, 'POST', '/api/rooms/mute', true, body],
  ['room_remove', { token: T, body }, 'POST', '/api/rooms/remove', true, body],
  ['room_signal', { token: T, body }, 'POST', '/api/rooms/signal', true, body],
  ['teaching_mine', { token: T }, 'GET', '/api/teaching/mine', true, undefined],
  ['teaching_request', { token: T, body }, 'POST', '/api/teaching/request', true, body],
  ['teaching_respond', { token: T, body }, 'POST', '/api/teaching/respond', true, body],
  ['teaching_sharing', { token: T, body }, 'POST', '/api/teaching/sharing', true, body],
  ['teaching_end', { token: T, body }, 'POST', '/api/teaching/end', true, body],
  ['teaching_unblock', { token: T, body }, 'POST', '/api/teaching/unblock', true, body],
  ['teaching_class', { token: T }, 'GET', '/api/teaching/class', true, undefined],
  ['teaching_directory', { token: T, q: 'عود & كمان', instrumentId: 'oud' }, 'GET', '/api/teaching/directory?q=%D8%B9%D9%88%D8%AF%20%26%20%D9%83%D9%85%D8%A7%D9%86&instrumentId=oud', true, undefined],
  ['teaching_search', { token: T }, 'GET', '/api/teaching/search?q=', true, undefined],
  ['teaching_profile', { token: T }, 'GET', '/api/teaching/profile', true, undefined],
  ['teaching_profile_save', { token: T, body }, 'POST', '/api/teaching/profile/save', true, body],
  ['teaching_student', { token: T, username: 'a=b?', instrumentId: null }, 'GET', '/api/teaching/student?username=a%3Db%3F&instrumentId=', true, undefined],
  ['progress_sync', { token: T, body }, 'POST', '/api/progress/sync', true, body],
  ['score_list', { token: T }, 'GET', '/api/scores', true, undefined],
  ['score_save', { token: T, body }, 'POST', '/api/scores/save', true, body],
  ['score_update', { token: T, body }, 'POST', '/api/scores/update', true, body],
  ['score_delete', { token: T, body }, 'POST', '/api/scores/delete', true, body],
  ['score_copy', { token: T, body }, 'POST', '/api/scores/copy', true, body],
  ['score_import', { token: T, body: { fileB64: 'QQ==', async: true } }, 'POST', '/api/scores/import', true, { fileB64: 'QQ==', async: true }],
  ['score_import_status', { token: T, job: 12 }, 'GET', '/api/scores/import/status?job=12', true, undefined],
];

describe('the browser line route table', () => {
  it('has a route for every service command and for nothing else', () => {
    expect(Object.keys(SERVICE_ROUTES).sort()).toEqual(CASES.map(([command]) => command).sort());
  });

  it.each(CASES)('%s', async (command, args, method, url, auth, sentBody) => {
    const { fetch, sent } = fakeFetch({ status: 200, body: '{}' });
    const client = new ServiceClient({ host: () => null, fetch, storage: () => new MemoryStorage() });
    expect(await client.callService(command, args)).toEqual({ ok: true, value: {} });
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request.method).toBe(method);
    expect(request.url).toBe(url);
    expect(request.headers.Authorization).toBe(auth ? `Bearer ${T}` : undefined);
    if (method === 'GET') {
      expect(request.body).toBeUndefined();
      expect(request.headers['Content-Type']).toBeUndefined();
    } else {
      expect(request.headers['Content-Type']).toBe('application/json');
      expect(JSON.parse(request.body!)).toEqual(sentBody);
    }
  });

  it.each([
    ['a POST whose body argument is missing sends {}', 'room_leave', { token: T }, '{}'],
    ['telemetry without a payload sends {}', 'telemetry_send', { token: T }, '{}'],
    ['the request form takes name_ar for nameAr', 'account_request', { username: 'u', name_ar: 'سمير', contact: '', note: '' }, '{"username":"u","nameAr":"سمير","contact":"","note":""}'],
  ])('%s', async (_, command, args, wire) => {
    const { fetch, sent } = fakeFetch({ status: 200, body: '{}' });
    const client = new ServiceClient({ host: () => null, fetch, storage: () => new MemoryStorage() });
    await client.callService(command, args);
    expect(sent[0].body).toBe(wire);
  });
});
