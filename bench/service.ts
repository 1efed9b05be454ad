// ./ludra bench service: a bounded load against our own service on
// 127.0.0.1, once on SQLite in a temporary data folder and once on a
// throwaway PostgreSQL server (initdb in a temporary folder, reached only
// through a Unix socket there). For each: sign-ins per second (Argon2id makes
// them slow on purpose), then authenticated requests (GET /api/auth/me with a
// bearer token) per second and their 50th/99th percentile latency at 50 and
// 200 concurrent kept-alive connections, and the latency of 200 clients paced
// at 2,000 requests a second in all. The CPU time of the service, of this load
// client and of the rest of the machine over each level says which one bounds
// the figures. Human lines on stderr, all figures as JSON on the last line of
// stdout. Everything it starts is stopped and removed at the end, on failure
// too.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot } from '../src/cli/paths.ts';

const SERVICE = join(repoRoot, 'build', 'ludra-service');
const ADMIN = join(repoRoot, 'build', 'ludra-service-admin');
const WEB = join(repoRoot, 'build-web');
const WASM = join(repoRoot, 'build-wasm', 'ludra-dsp.wasm');

const ACCOUNTS = 8;
const PASSWORD = 'bench-password-2026';
const LOGINS = 16;
const LOGIN_CONCURRENCY = 4;
const LEVELS = [50, 200];
const LEVEL_SECONDS = 5;
// Beside the levels above, where every client sends its next request as soon
// as it has the answer (so the figures are the most the machine gives), a
// level at the rate the service should sustain, to read its latency there.
const PACED_CLIENTS = 200;
const PACED_RATE = 2000;
const WARMUP_SECONDS = 1;
// The whole run stays under two minutes; past this it gives up and cleans up.
const DEADLINE_MS = 115_000;
const CLK_TCK = 100;

const log = (line: string) => process.stderr.write(`${line}\n`);

// --- what must be undone at the end, whatever happens -----------------------

const children = new Set<ChildProcess>();
const undo: Array<() => void> = [];

function cleanUp(): void {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
  children.clear();
  while (undo.length > 0) {
    try {
      undo.pop()!();
    } catch {
      // Best effort: the rest must still run.
    }
  }
}

process.on('exit', cleanUp);
for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    cleanUp();
    process.exit(130);
  });
}
const watchdog = setTimeout(() => {
  log(`the benchmark ran past ${DEADLINE_MS / 1000} s; stopping`);
  process.exit(1);
}, DEADLINE_MS);
watchdog.unref();

// --- CPU accounting -----------------------------------------------------------

/** User plus system CPU seconds of a process, or 0 once it is gone. */
function processCpu(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / CLK_TCK;
  } catch {
    return 0;
  }
}

/** Busy and total CPU seconds of the whole machine. */
function machineCpu(): { busy: number; total: number } {
  const line = readFileSync('/proc/stat', 'utf8').split('\n')[0];
  const n = line.trim().split(/\s+/).slice(1).map(Number);
  const idle = n[3] + (n[4] ?? 0);
  const total = n.slice(0, 8).reduce((a, b) => a + b, 0);
  return { busy: (total - idle) / CLK_TCK, total: total / CLK_TCK };
}

interface CpuMark {
  service: number;
  client: NodeJS.CpuUsage;
  machine: { busy: number; total: number };
  at: bigint;
}

function cpuMark(servicePid: number): CpuMark {
  return { service: processCpu(servicePid), client: process.cpuUsage(), machine: machineCpu(), at: process.hrtime.bigint() };
}

/** Shares of one core over the interval: 1.0 is a whole core busy. */
function cpuShares(from: CpuMark, servicePid: number) {
  const to = cpuMark(servicePid);
  const seconds = Number(to.at - from.at) / 1e9;
  const client = process.cpuUsage(from.client);
  const service = (to.service - from.service) / seconds;
  const load = (client.user + client.system) / 1e6 / seconds;
  const busy = (to.machine.busy - from.machine.busy) / seconds;
  const cores = (to.machine.total - from.machine.total) / seconds;
  const round = (x: number) => +x.toFixed(2);
  return {
    serviceCores: round(service),
    clientCores: round(load),
    // PostgreSQL's backends, other programs on the machine.
    otherCores: round(Math.max(0, busy - service - load)),
    idleCores: round(Math.max(0, cores - busy)),
  };
}

// --- processes ----------------------------------------------------------------

function run(argv: string[], input = ''): Promise<{ code: number; out: string; err: string }> {
  return new Promise((resolve) => {
    const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
    children.add(child);
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', (e) => (err += String(e)));
    child.on('close', (code) => {
      children.delete(child);
      resolve({ code: code ?? -1, out, err });
    });
    child.stdin.end(input);
  });
}

interface Service {
  child: ChildProcess;
  port: number;
}

function startService(storage: string[]): Promise<Service> {
  return new Promise((resolve, reject) => {
    const child = spawn(SERVICE, ['--root', WEB, '--wasm', WASM, '--host', '127.0.0.1', '--port', '0', ...storage], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    children.add(child);
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`the service did not start within 20 s: ${err.trim()}`)), 20_000);
    child.stdout!.on('data', (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]) });
      }
    });
    child.stderr!.on('data', (d) => (err += d));
    child.on('exit', (code) => {
      children.delete(child);
      clearTimeout(timer);
      reject(new Error(`the service ended (exit ${code}): ${err.trim()}`));
    });
  });
}

function stopService(service: Service): Promise<void> {
  return new Promise((resolve) => {
    if (service.child.exitCode !== null || service.child.signalCode !== null) return resolve();
    const kill = setTimeout(() => service.child.kill('SIGKILL'), 5_000);
    service.child.once('exit', () => {
      clearTimeout(kill);
      children.delete(service.child);
      resolve();
    });
    service.child.kill('SIGTERM');
  });
}

/** Opens the accounts with the staff's command, two at a time (each hashes a password). */
async function addAccounts(storage: string[]): Promise<string[]> {
  const names = Array.from({ length: ACCOUNTS }, (_, i) => `bench${String(i + 1).padStart(2, '0')}`);
  for (let i = 0; i < names.length; i += 2) {
    await Promise.all(
      names.slice(i, i + 2).map(async (name) => {
        const r = await run([ADMIN, ...storage, 'account', 'add', name, '--name', `متعلم ${name}`], `${PASSWORD}\n`);
        if (r.code !== 0) throw new Error(`account add ${name} failed: ${r.err.trim()}`);
      }),
    );
  }
  return names;
}

// --- sign-ins -----------------------------------------------------------------

function login(port: number, username: string): Promise<{ status: number; raw?: string }> {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify({ username, password: PASSWORD });
    const req = httpRequest(
      {
        host: '127.0.0.1',
        port,
        method: 'POST',
        path: '/api/auth/login',
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
        agent: false,
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => {
          try {
            resolve({ status: res.statusCode ?? 0, raw: JSON.parse(text)?.token?.raw });
          } catch {
            resolve({ status: res.statusCode ?? 0 });
          }
        });
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

async function measureLogins(service: Service, names: string[]) {
  const tokens = new Map<string, string>();
  const statuses: Record<string, number> = {};
  const latencies: number[] = [];
  let next = 0;
  const mark = cpuMark(service.child.pid!);
  const started = performance.now();
  await Promise.all(
    Array.from({ length: LOGIN_CONCURRENCY }, async () => {
      while (next < LOGINS) {
        const name = names[next++ % names.length];
        const t0 = performance.now();
        const r = await login(service.port, name);
        latencies.push(performance.now() - t0);
        statuses[r.status] = (statuses[r.status] ?? 0) + 1;
        if (r.status === 200 && r.raw) tokens.set(name, r.raw);
      }
    }),
  );
  const seconds = (performance.now() - started) / 1000;
  const cpu = cpuShares(mark, service.child.pid!);
  return {
    tokens: [...tokens.values()],
    figures: {
      logins: LOGINS,
      concurrency: LOGIN_CONCURRENCY,
      perSecond: +(LOGINS / seconds).toFixed(1),
      p50Ms: +percentile(latencies, 0.5).toFixed(1),
      statuses,
      ...cpu,
    },
  };
}

// --- authenticated load ---------------------------------------------------------

function percentile(xs: number[], q: number): number {
  if (xs.length === 0) return NaN;
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

interface Tally {
  latencies: number[];
  // The slowest answer to a request sent during the warm-up, not counted above.
  warmupMaxMs: number;
  // Successful answers that arrived within the counted seconds.
  answeredInWindow: number;
  statuses: Record<string, number>;
  connections: number;
  failures: number;
}

/**
 * One client: a kept-alive connection that sends the next request as soon as
 * the answer to the last has arrived, until `until`; paced, it sends each
 * request when it falls due instead (or at once when the last answer came
 * late), until none falls due before `until`. A plain socket and a small
 * parser instead of node:http, whose per-request cost would otherwise be
 * what the figures measure. Reconnects when the service closes the
 * connection (it does after a number of requests). At `hardStop` it gives
 * up on an answer still due and counts it as a failure.
 */
function client(
  port: number,
  request: Buffer,
  until: number,
  tally: Tally,
  countFrom: number,
  pace: { periodMs: number; firstAt: number } | null,
  hardStop: number,
  aborts: Array<() => void>,
): Promise<void> {
  return new Promise((resolve) => {
    let socket: Socket | null = null;
    let buffer = Buffer.alloc(0);
    let sentAt = 0;
    let waiting = false;
    let due = pace ? pace.firstAt : 0;
    aborts.push(() => socket?.destroy());

    const finish = () => {
      socket?.destroy();
      socket = null;
      resolve();
    };

    const send = () => {
      const now = performance.now();
      if (now >= hardStop || (pace ? due >= until : now >= until)) return finish();
      if (pace && now < due) {
        setTimeout(send, due - now);
        return;
      }
      if (!socket) open();
      // Paced, a request counts from when it was due, so that a late answer
      // also delays the ones behind it in the figures, as it would a user.
      sentAt = pace ? due : now;
      if (pace) due += pace.periodMs;
      waiting = true;
      socket!.write(request);
    };

    const open = () => {
      tally.connections++;
      buffer = Buffer.alloc(0);
      const s = connect({ host: '127.0.0.1', port, noDelay: true });
      socket = s;
      s.on('data', (chunk) => {
        buffer = buffer.length === 0 ? chunk : Buffer.concat([buffer, chunk]);
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString('latin1');
        const length = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? 'NaN');
        if (!Number.isFinite(length)) {
          tally.failures++;
          s.destroy();
          return;
        }
        if (buffer.length < end + 4 + length) return;
        const status = head.slice(9, 12);
        const now = performance.now();
        const latency = now - sentAt;
        if (status === '200' && now >= countFrom && now < until) {
          tally.answeredInWindow++;
        }
        if (sentAt >= countFrom) {
          tally.latencies.push(latency);
          tally.statuses[status] = (tally.statuses[status] ?? 0) + 1;
        } else {
          tally.warmupMaxMs = Math.max(tally.warmupMaxMs, latency);
        }
        waiting = false;
        buffer = buffer.subarray(end + 4 + length);
        if (/\r\nconnection:\s*close/i.test(head)) {
          s.removeAllListeners();
          s.destroy();
          socket = null;
        }
        send();
      });
      // The close that follows an error counts the failure.
      s.on('error', () => {});
      s.on('close', () => {
        if (socket !== s) return;
        socket = null;
        // Closed while an answer was due: count it and go on with a new connection.
        if (waiting) {
          tally.failures++;
          waiting = false;
          send();
        }
      });
    };

    send();
  });
}

async function measureLoad(service: Service, tokens: string[], concurrency: number, rate: number | null = null) {
  const requests = tokens.map((raw) =>
    Buffer.from(`GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1:${service.port}\r\nAuthorization: Bearer ${raw}\r\n\r\n`, 'latin1'),
  );
  const tally: Tally = { latencies: [], warmupMaxMs: 0, answeredInWindow: 0, statuses: {}, connections: 0, failures: 0 };
  // The first second warms the connections and the service's workers and is not counted.
  const startedAt = performance.now();
  const countFrom = startedAt + WARMUP_SECONDS * 1000;
  const until = countFrom + LEVEL_SECONDS * 1000;
  let mark: CpuMark | null = null;
  const cpu: { shares: ReturnType<typeof cpuShares> | null } = { shares: null };
  const markTimer = setTimeout(() => (mark = cpuMark(service.child.pid!)), WARMUP_SECONDS * 1000);
  const cpuTimer = setTimeout(() => (cpu.shares = mark ? cpuShares(mark, service.child.pid!) : null), until - startedAt);
  // An answer still due this long after the end is given up.
  const hardStop = until + 10_000;
  const aborts: Array<() => void> = [];
  const abortTimer = setTimeout(() => aborts.forEach((abort) => abort()), hardStop - startedAt);
  await Promise.all(
    Array.from({ length: concurrency }, (_, i) => {
      // Paced clients start spread over one period, not all at once.
      const periodMs = rate ? (1000 * concurrency) / rate : 0;
      const pace = rate ? { periodMs, firstAt: startedAt + (periodMs * i) / concurrency } : null;
      return client(service.port, requests[i % requests.length], until, tally, countFrom, pace, hardStop, aborts);
    }),
  );
  clearTimeout(markTimer);
  clearTimeout(abortTimer);
  clearTimeout(cpuTimer);
  return {
    concurrency,
    ...(rate ? { offeredPerSecond: rate } : {}),
    seconds: LEVEL_SECONDS,
    // Sent within the counted seconds; each one's latency is in the percentiles.
    requests: tally.latencies.length,
    // Successful answers that arrived within them.
    perSecond: Math.round(tally.answeredInWindow / LEVEL_SECONDS),
    p50Ms: +percentile(tally.latencies, 0.5).toFixed(2),
    p99Ms: +percentile(tally.latencies, 0.99).toFixed(2),
    p999Ms: +percentile(tally.latencies, 0.999).toFixed(2),
    maxMs: +tally.latencies.reduce((a, b) => Math.max(a, b), 0).toFixed(1),
    warmupMaxMs: +tally.warmupMaxMs.toFixed(1),
    statuses: tally.statuses,
    connectionsOpened: tally.connections,
    failures: tally.failures,
    ...cpu.shares,
  };
}

async function benchStorage(label: string, storage: string[]) {
  log(`${label}: opening ${ACCOUNTS} accounts with ludra-service-admin`);
  const names = await addAccounts(storage);
  const service = await startService(storage);
  try {
    log(`${label}: service on 127.0.0.1:${service.port}; ${LOGINS} sign-ins at concurrency ${LOGIN_CONCURRENCY}`);
    const { tokens, figures: logins } = await measureLogins(service, names);
    log(`${label}: ${logins.perSecond} sign-ins/s (median ${logins.p50Ms} ms), statuses ${JSON.stringify(logins.statuses)}`);
    if (tokens.length === 0) throw new Error('no sign-in succeeded, so there is no token to load the service with');
    const levels = [];
    const runs: Array<[number, number | null]> = [...LEVELS.map((c): [number, number | null] => [c, null]), [PACED_CLIENTS, PACED_RATE]];
    for (const [concurrency, rate] of runs) {
      const level = await measureLoad(service, tokens, concurrency, rate);
      const how = rate ? `${concurrency} clients paced at ${rate}/s in all` : `${concurrency} clients`;
      log(
        `${label}: ${how}: ${level.perSecond} requests/s, p50 ${level.p50Ms} ms, p99 ${level.p99Ms} ms, p99.9 ${level.p999Ms} ms; ` +
          `CPU service ${level.serviceCores}, load client ${level.clientCores}, rest of the machine ${level.otherCores}, idle ${level.idleCores} cores; ` +
          `statuses ${JSON.stringify(level.statuses)}, ` +
          `${level.connectionsOpened} connections, ${level.failures} failures, slowest warm-up answer ${level.warmupMaxMs} ms`,
      );
      levels.push(level);
    }
    return { ok: true, logins, authenticated: levels };
  } finally {
    await stopService(service);
  }
}

// --- PostgreSQL -----------------------------------------------------------------

/** The newest PostgreSQL programs Debian installed, else none. */
function postgresBin(): string | null {
  const base = '/usr/lib/postgresql';
  if (!existsSync(base)) return null;
  const versions = readdirSync(base)
    .filter((v) => existsSync(join(base, v, 'bin', 'initdb')))
    .sort((a, b) => Number(a) - Number(b));
  return versions.length > 0 ? join(base, versions[versions.length - 1], 'bin') : null;
}

/** Starts a throwaway server; its postgresql:// address, or throws why it could not. */
async function startPostgres(): Promise<string> {
  const bin = postgresBin();
  if (!bin) throw new Error("PostgreSQL's initdb is not installed (Debian's postgresql package)");
  const folder = mkdtempSync(join(tmpdir(), 'ludra-bench-pg-'));
  const data = join(folder, 'data');
  // PostgreSQL refuses to run as root: then its own system user runs it.
  const asRoot = process.getuid?.() === 0;
  const asServer = (argv: string[]) => (asRoot ? ['/usr/sbin/runuser', '-u', 'postgres', '--', ...argv] : argv);
  let started = false;
  undo.push(() => {
    if (started) {
      const stop = asServer([join(bin, 'pg_ctl'), '-D', data, '-m', 'fast', '-w', '-t', '20', 'stop']);
      spawnSync(stop[0], stop.slice(1), { stdio: 'ignore' });
    }
    rmSync(folder, { recursive: true, force: true });
  });
  if (asRoot) {
    const id = spawnSync('id', ['-u', 'postgres'], { encoding: 'utf8' });
    const gid = spawnSync('id', ['-g', 'postgres'], { encoding: 'utf8' });
    if (id.status !== 0) throw new Error("running as root, but there is no 'postgres' user to run PostgreSQL as");
    chownSync(folder, Number(id.stdout.trim()), Number(gid.stdout.trim()));
  }
  const init = await run(asServer([join(bin, 'initdb'), '-D', data, '-U', 'ludra', '-A', 'trust', '-E', 'UTF8', '--no-locale', '--no-sync']));
  if (init.code !== 0) throw new Error(`initdb failed: ${(init.out + init.err).trim().slice(-400)}`);
  // Only the socket in our folder: no TCP port at all. Durability as a
  // deployment has it, since sign-ins write a token each.
  const start = await run(
    asServer([join(bin, 'pg_ctl'), '-D', data, '-l', join(folder, 'server.log'), '-o', `-c listen_addresses='' -k ${folder}`, '-w', '-t', '30', 'start']),
  );
  if (start.code !== 0) {
    let serverLog = '';
    try {
      serverLog = readFileSync(join(folder, 'server.log'), 'utf8');
    } catch {
      // No log written.
    }
    throw new Error(`PostgreSQL did not start: ${(start.out + start.err + serverLog).trim().slice(-400)}`);
  }
  started = true;
  const created = await run([join(bin, 'createdb'), '-h', folder, '-U', 'ludra', 'ludra_bench']);
  if (created.code !== 0) throw new Error(`createdb failed: ${created.err.trim()}`);
  return `postgresql:///ludra_bench?host=${folder}&user=ludra`;
}

// --- the run --------------------------------------------------------------------

for (const [what, path] of [
  ['the service', SERVICE],
  ['the staff commands', ADMIN],
  ['the built interface', WEB],
  ['the analysis module', WASM],
] as const) {
  if (!existsSync(path)) {
    log(`${what} is not built (${path}); run ./ludra bench service, which builds it`);
    process.exit(1);
  }
}

const result: Record<string, unknown> = {
  machineCores: Number(spawnSync('nproc', { encoding: 'utf8' }).stdout.trim()) || null,
  levelSeconds: LEVEL_SECONDS,
  accounts: ACCOUNTS,
};
let failed = false;

const sqliteFolder = mkdtempSync(join(tmpdir(), 'ludra-bench-sqlite-'));
undo.push(() => rmSync(sqliteFolder, { recursive: true, force: true }));
try {
  result.sqlite = await benchStorage('SQLite', ['--data', sqliteFolder]);
} catch (e) {
  failed = true;
  log(`SQLite: ${(e as Error).message}`);
  result.sqlite = { ok: false, error: (e as Error).message };
}

let postgresUrl: string | null = null;
try {
  log('PostgreSQL: starting a throwaway server (initdb in a temporary folder, Unix socket only)');
  postgresUrl = await startPostgres();
} catch (e) {
  log(`PostgreSQL: ${(e as Error).message}`);
  result.postgresql = { ok: false, error: `PostgreSQL could not start: ${(e as Error).message}` };
}
if (postgresUrl) {
  try {
    result.postgresql = await benchStorage('PostgreSQL', ['--db', postgresUrl]);
  } catch (e) {
    failed = true;
    log(`PostgreSQL: ${(e as Error).message}`);
    result.postgresql = { ok: false, error: (e as Error).message };
  }
}

cleanUp();
process.stdout.write(`${JSON.stringify(result)}\n`);
process.exitCode = failed ? 1 : 0;
