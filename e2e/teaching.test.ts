// A teacher and a student in two Chromium instances on our own service: the
// student asks for lessons on the oud, the teacher accepts, the student shares
// practice, the teacher sees the figures; in a lesson the teacher plays a
// phrase into the phrase maker and puts it before the class; the student
// finds it in the library, practises it and is graded, and the teacher then
// sees that practice. A third account sees none of it.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { PROGRAM } from '../src/testaudio/render.ts';
import { roomText } from '../src/screens/rooms/texts.ts';
import { SCREENSHOTS, launch, renderTake, useService, type Launched } from './harness.ts';
import { playedLine, seedStorage } from './learnerTakes.ts';
import { addAccount, signIn, until, type Person } from './roomsKit.ts';

const env = useService('ludra-teaching-');

const TEACHER: Person = { username: 'ustath.samir', nameAr: 'الأستاذ سمير', password: 'maqam-bayati-42' };
const STUDENT: Person = { username: 'huda.oud', nameAr: 'هدى', password: 'rast-nahawand-7' };
const STRANGER: Person = { username: 'karim.violin', nameAr: 'كريم', password: 'saba-hijaz-31' };

// D3 E3 F3 G3 on the oud: what the teacher plays into the phrase maker and the student plays back.
const PHRASE = [100, 104, 106, 110];
const PHRASE_NAME = 'صعود من دو';

let opened: Launched[] = [];
afterEach(async () => {
  await Promise.all(opened.map((run) => run.close()));
  opened = [];
});

async function browser(take?: string): Promise<Page> {
  const run = await launch(take);
  opened.push(run);
  await seedStorage(run.page, { 'tavlo/asked-devices': 'later' });
  const errors: string[] = [];
  run.page.on('pageerror', (e) => errors.push(e.message));
  (run.page as Page & { errors?: string[] }).errors = errors;
  return run.page;
}

const errorsOf = (page: Page) => (page as Page & { errors?: string[] }).errors ?? [];

/** A GET on the service with the page's own token, as the page would send it. */
async function apiGet(page: Page, path: string): Promise<{ status: number; body: unknown }> {
  return page.evaluate(async (p) => {
    const token = JSON.parse(localStorage.getItem('ludra.account.token.v1') ?? '{}').raw as string;
    const r = await fetch(p, { headers: { Authorization: `Bearer ${token}` } });
    return { status: r.status, body: await r.json().catch(() => null) };
  }, path);
}

describe('a teacher and a student', () => {
  it('link on the oud, share practice, pass a phrase from a lesson to the library, and keep it from a third account', async () => {
    addAccount(env.data, TEACHER, ['teacher']);
    addAccount(env.data, STUDENT);
    addAccount(env.data, STRANGER);
    // Each microphone loops its file: the phrase after 1.5 s, then 6 s of silence.
    const teacherTake = renderTake(env.dir, 'teacher', PROGRAM.oud, playedLine(PHRASE), 6);
    const studentTake = renderTake(env.dir, 'student', PROGRAM.oud, playedLine(PHRASE), 8);
    const teacher = await browser(teacherTake);
    const student = await browser(studentTake);

    // The student asks the teacher for lessons on the oud from settings.
    await signIn(student, env.url, STUDENT, 'settings');
    const card = student.getByTestId('teacher-card');
    await card.getByRole('button', { name: 'اطلب معلّماً' }).click();
    await card.getByLabel('اسم المستخدم لمعلّمك').fill(TEACHER.username);
    await card.getByLabel('الآلة').selectOption('oud');
    await card.getByRole('button', { name: 'أرسل الطلب' }).click();
    await card.getByText(`بانتظار ردّ ${TEACHER.nameAr} على طلبك في`, { exact: false }).waitFor();

    // The teacher accepts on the class screen.
    await signIn(teacher, env.url, TEACHER, 'class');
    await teacher.getByText(`${STUDENT.nameAr} يطلب أن تكون معلّمه في`, { exact: false }).waitFor();
    await teacher.getByRole('button', { name: 'أقبله طالباً' }).click();
    await teacher.getByText('لا تصلك أرقامه الآن', { exact: false }).waitFor();

    // The student shares a month of practice; the app sends its figures.
    await student.reload();
    await card.getByRole('button', { name: 'شهر', exact: true }).click();
    await card.getByText('لا يراه.', { exact: false }).waitFor();
    await until('the student’s figures on the service', async () => {
      const r = await apiGet(teacher, '/api/teaching/class');
      const students = (r.body as { students?: Array<{ sharing: boolean }> })?.students ?? [];
      return students[0]?.sharing ? students : null;
    });
    await teacher.reload();
    const studentCard = teacher.getByTestId('class-student').filter({ hasText: STUDENT.nameAr });
    await studentCard.getByText('آخر تمرين').waitFor();
    expect(await studentCard.innerText()).toContain('لم يبدأ بعد');
    await teacher.screenshot({ path: join(SCREENSHOTS, 'teaching-class.png'), fullPage: true });

    // A lesson: the teacher plays a phrase into the phrase maker and puts it before the class.
    await teacher.goto(`${env.url}#/classroom`);
    await teacher.getByRole('button', { name: roomText('classroom.open.submit') }).click();
    const code = (await teacher.locator('.lesson__code').innerText()).trim();
    await student.goto(`${env.url}#/classroom`);
    await student.getByLabel(roomText('classroom.join.field')).fill(code);
    await student.getByRole('button', { name: roomText('classroom.join.submit'), exact: true }).click();
    await student.locator('.lesson__strip').waitFor();

    await teacher.getByRole('button', { name: 'اصنع جملة الآن' }).first().click();
    // Record one whole phrase: start in the silence after it sounded, stop in the silence after it sounds again.
    const myNote = teacher.getByTestId('lesson-my-note');
    const nothing = roomText('classroom.tile.nothing');
    await until('the teacher’s phrase heard', async () => ((await myNote.innerText()).trim() !== nothing ? true : null), 30_000);
    await until('the silence after it', async () => ((await myNote.innerText()).trim() === nothing ? true : null), 30_000);
    await teacher.getByRole('button', { name: 'اعزف جملة' }).click();
    await until('the phrase again', async () => ((await myNote.innerText()).trim() !== nothing ? true : null), 30_000);
    await teacher.waitForTimeout(3500);
    await teacher.getByRole('button', { name: 'انتهيت' }).click();
    await teacher.getByText('٤ نغمات', { exact: false }).waitFor();
    await teacher.getByPlaceholder('اسمها — مثلاً: صعود راست').fill(PHRASE_NAME);
    await teacher.getByRole('button', { name: 'ضعها أمام الصفّ' }).click();
    await student.locator('.lesson__stand').getByText(PHRASE_NAME).waitFor({ timeout: 15_000 });
    await teacher.screenshot({ path: join(SCREENSHOTS, 'teaching-lesson-phrase.png') });
    await student.screenshot({ path: join(SCREENSHOTS, 'teaching-lesson-stand.png') });

    // The student finds it in the library, practises it and is graded.
    await student.goto(`${env.url}#/music`);
    await student.getByText('شاركها آخرون').waitFor();
    await student.getByRole('button', { name: new RegExp(PHRASE_NAME, 'u') }).click();
    await student.getByText(`شاركها ${TEACHER.nameAr}`).waitFor();
    await student.getByRole('button', { name: 'اعزفها تمريناً' }).click();
    await student.getByTestId('exercise-start').click();
    await student.getByTestId('result-card').waitFor({ timeout: 45_000 });
    expect(await student.getByTestId('verdict-row').count()).toBe(PHRASE.length);
    await student.screenshot({ path: join(SCREENSHOTS, 'teaching-library-graded.png'), fullPage: true });

    // The teacher sees that the student practised today.
    await until('today’s practice on the service', async () => {
      const r = await apiGet(teacher, '/api/teaching/class');
      const students = (r.body as { students?: Array<{ progress?: { lastPracticedOn: string | null } }> })?.students ?? [];
      return students[0]?.progress?.lastPracticedOn ? true : null;
    }, 60_000);
    await teacher.goto(`${env.url}#/class`);
    await studentCard.getByText('اليوم').waitFor();

    // A third account sees none of it.
    await student.close();
    const stranger = await browser();
    await signIn(stranger, env.url, STRANGER, 'music');
    await stranger.getByText('لا شيء بعد.').waitFor();
    expect(await stranger.getByText('شاركها آخرون').count()).toBe(0);
    expect(await stranger.getByText(PHRASE_NAME).count()).toBe(0);
    await stranger.goto(`${env.url}#/class`);
    await stranger.getByText('هذا الحساب ليس حساب معلّم.', { exact: false }).waitFor();
    for (const path of ['/api/teaching/class', `/api/teaching/student?username=${STUDENT.username}&instrumentId=oud`]) {
      expect((await apiGet(stranger, path)).status).toBe(403);
    }
    const scores = (await apiGet(stranger, '/api/scores')).body as { mine: unknown[]; shared: unknown[] };
    expect(scores).toEqual({ mine: [], shared: [] });

    expect(errorsOf(teacher)).toEqual([]);
    expect(errorsOf(stranger)).toEqual([]);
  }, 300_000);
});
