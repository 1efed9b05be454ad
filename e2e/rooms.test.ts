// Rooms between real browsers against our own service: a lesson whose three
// members each have a rendered take as their microphone and hear each other
// over the peer mesh (the host's mute and a member's reload included), and a
// "together" practice room where two learners play the same exercise after
// one shared count-down and see both scores.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import { PROGRAM, type RenderedNote } from '../src/testaudio/render.ts';
import { roomText } from '../src/screens/rooms/texts.ts';
import { SCREENSHOTS, launch, renderTake, useService, type Launched } from './harness.ts';
import { KEEP_CONNECTIONS, addAccount, energyRates, inboundByMember, signIn, until, watchRoom, type Person } from './roomsKit.ts';

const env = useService('ludra-rooms-');

const TEACHER: Person = { username: 'nadia.teacher', nameAr: 'نادية المعلّمة', password: 'سماعي-ثقيل-2024' };
const RAMI: Person = { username: 'rami.oud', nameAr: 'رامي', password: 'bayati-rast-9' };
const LAYLA: Person = { username: 'layla.qanun', nameAr: 'ليلى', password: 'hijaz-kurd-77' };

/** Louder than this (mean energy per second of audio) is a voice carrying sound; below SILENT it carries none. */
const SOUNDING = 1e-4;
const SILENT = 1e-6;

let opened: Launched[] = [];
afterEach(async () => {
  await Promise.all(opened.map((run) => run.close()));
  opened = [];
});

async function browserWith(take: string): Promise<Launched> {
  const run = await launch(take);
  opened.push(run);
  await run.context.addInitScript(KEEP_CONNECTIONS);
  return run;
}

/** A steady line of notes for `seconds`, so a microphone never falls silent for long. */
function line(midis: number[], seconds: number, step: number): RenderedNote[] {
  const notes: RenderedNote[] = [];
  for (let i = 0; i * step < seconds; i++) notes.push({ midi: midis[i % midis.length], start: 0.2 + i * step, duration: step * 0.95, velocity: 120 });
  return notes;
}

function errorsOf(page: Page): string[] {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}

async function joinLesson(page: Page, code: string): Promise<void> {
  await page.getByLabel(roomText('classroom.join.field')).fill(code);
  await page.getByRole('button', { name: roomText('classroom.join.submit'), exact: true }).click();
  await page.locator('.lesson__strip').waitFor();
}

/** Each page hears each of the others: live inbound audio from every member id given for it. */
async function allHear(pages: Map<number, Page>, what: string): Promise<Record<number, Record<number, number>>> {
  return until(what, async () => {
    const entries = [...pages];
    const measured = await Promise.all(entries.map(([, page]) => energyRates(page, 1000)));
    const heard: Record<number, Record<number, number>> = {};
    for (const [i, [id]] of entries.entries()) {
      const others = [...pages.keys()].filter((o) => o !== id);
      if (!others.every((o) => (measured[i][o] ?? 0) > SOUNDING)) return null;
      heard[id] = measured[i];
    }
    return heard;
  }, 60_000);
}

describe('a lesson room between three browsers', () => {
  it('carries every member’s sound to the other two; the host’s mute silences one; a reloaded member is heard again', async () => {
    addAccount(env.data, TEACHER, ['teacher']);
    addAccount(env.data, RAMI);
    addAccount(env.data, LAYLA);
    // Three different instruments and registers, half a minute each (the fake microphone loops its file).
    const teacher = await browserWith(renderTake(env.dir, 'teacher', PROGRAM.violin, line([62, 65, 69], 30, 1.2), 0.5));
    const rami = await browserWith(renderTake(env.dir, 'rami', PROGRAM.oud, line([45, 52, 57, 52], 30, 0.4), 0.5));
    const layla = await browserWith(renderTake(env.dir, 'layla', PROGRAM.qanun, line([67, 71, 74], 30, 0.3), 0.5));
    const errors = [teacher, rami, layla].map((r) => errorsOf(r.page));
    const seen = watchRoom(teacher.page);
    const seenByLayla = watchRoom(layla.page);

    await signIn(teacher.page, env.url, TEACHER, 'classroom');
    await signIn(rami.page, env.url, RAMI, 'classroom');
    await signIn(layla.page, env.url, LAYLA, 'classroom');

    // The teacher opens the lesson and reads its code off the strip.
    await teacher.page.getByRole('button', { name: roomText('classroom.open.submit') }).click();
    const codeButton = teacher.page.locator('.lesson__code');
    await codeButton.waitFor();
    const code = (await codeButton.innerText()).trim();
    expect(code).toMatch(/^[A-Z0-9]{5}$/u);
    await joinLesson(rami.page, code);
    await joinLesson(layla.page, code);

    const members = await until('all three in the teacher’s room', async () => {
      const room = seen.latest();
      return room && room.members.length === 3 && room.me !== null ? room : null;
    });
    const idOf = (p: Person) => members.members.find((m) => m.username === p.username)!.id;
    const ids = { teacher: idOf(TEACHER), rami: idOf(RAMI), layla: idOf(LAYLA) };
    const pages = new Map<number, Page>([
      [ids.teacher, teacher.page],
      [ids.rami, rami.page],
      [ids.layla, layla.page],
    ]);

    // Everyone hears both others.
    const heard = await allHear(pages, 'every member hearing the other two');
    for (const page of pages.values()) {
      await until('every tile’s leg live on the health dot', async () => (await page.locator('.lesson__dot').getAttribute('data-health')) === 'live');
      expect(await page.getByTestId('lesson-tile').count()).toBe(2);
    }
    expect(await teacher.page.getByTestId('lesson-voices').innerText()).toContain('٣');

    // What the teacher and a student see, with the connection sheet open on the teacher's side.
    await teacher.page.getByRole('button', { name: roomText('classroom.strip.health') }).click();
    const sheet = teacher.page.locator('.lesson-sheet');
    await sheet.waitFor();
    expect(await sheet.innerText()).toContain('متّصل');
    await teacher.page.screenshot({ path: join(SCREENSHOTS, 'lesson-host.png') });
    await teacher.page.getByRole('button', { name: roomText('classroom.strip.health') }).click();
    await rami.page.screenshot({ path: join(SCREENSHOTS, 'lesson-member.png') });

    // No camera is on: every tile shows its member's initial, not an empty picture.
    const tileOf = (page: Page, person: Person) => page.getByTestId('lesson-tile').filter({ hasText: person.nameAr });
    const picture = (page: Page, person: Person) => tileOf(page, person).locator('video.lesson-tile__video:not(.lesson-tile__video--idle)');
    const initial = (page: Page, person: Person) => tileOf(page, person).locator('.lesson-tile__initial');
    for (const page of pages.values()) {
      await expect.poll(() => page.locator('video.lesson-tile__video:not(.lesson-tile__video--idle)').count(), { timeout: 5_000 }).toBe(0);
      await expect.poll(() => page.locator('.lesson-tile__initial').count()).toBe(2);
    }

    // Rami turns his camera on: his picture replaces his initial on both others' tiles; Layla's stays a letter.
    await rami.page.getByRole('button', { name: roomText('classroom.bar.camera.off.long') }).click();
    for (const page of [teacher.page, layla.page]) await picture(page, RAMI).waitFor({ timeout: 30_000 });
    expect(await initial(teacher.page, RAMI).count()).toBe(0);
    expect(await initial(teacher.page, LAYLA).count()).toBe(1);
    await teacher.page.screenshot({ path: join(SCREENSHOTS, 'lesson-host-camera.png') });
    // Turned off again, his initial comes back instead of his last picture.
    await rami.page.getByRole('button', { name: roomText('classroom.bar.camera.on.long') }).click();
    for (const page of [teacher.page, layla.page]) await initial(page, RAMI).waitFor({ timeout: 30_000 });

    // The teacher mutes Rami: his sound stops reaching both others, Layla's and the teacher's still flow.
    const ramiTile = tileOf(teacher.page, RAMI);
    await ramiTile.getByRole('button', { name: roomText('classroom.tile.mute') }).click();
    await ramiTile.getByText(roomText('classroom.tile.muted')).waitFor();
    await rami.page.getByText(roomText('classroom.mutedByHost')).waitFor();
    const muted = await until('Rami silent for the others while the rest still sounds', async () => {
      const [atTeacher, atLayla, atRami] = await Promise.all([teacher.page, layla.page, rami.page].map((p) => energyRates(p, 1500)));
      const ok =
        (atTeacher[ids.rami] ?? 1) < SILENT &&
        (atLayla[ids.rami] ?? 1) < SILENT &&
        (atTeacher[ids.layla] ?? 0) > SOUNDING &&
        (atLayla[ids.teacher] ?? 0) > SOUNDING &&
        (atRami[ids.teacher] ?? 0) > SOUNDING &&
        (atRami[ids.layla] ?? 0) > SOUNDING;
      return ok ? { atTeacher, atLayla, atRami } : null;
    });
    expect(muted.atTeacher[ids.rami], JSON.stringify({ heard, muted })).toBeLessThan(SILENT);
    // His own button says so and cannot undo it.
    await expect.poll(() => rami.page.getByTestId('lesson-mic').isDisabled()).toBe(true);

    // Given his voice back, he is heard again.
    await ramiTile.getByRole('button', { name: roomText('classroom.tile.unmute') }).click();
    await allHear(pages, 'Rami heard again after the teacher gave his voice back');

    // Layla reloads: she comes back to the lobby, rejoins with the code under a new epoch,
    // and her legs to both others are built afresh and carry sound both ways.
    const epochBefore = members.members.find((m) => m.id === ids.layla)!.epoch;
    await layla.page.reload();
    await layla.page.getByLabel(roomText('classroom.join.field')).waitFor();
    await joinLesson(layla.page, code);
    const rejoined = await until('Layla back under a new epoch', async () => {
      const mine = seenByLayla.latest();
      const her = mine?.members.find((m) => m.username === LAYLA.username);
      return her && her.epoch !== epochBefore && mine!.me === her.id ? her : null;
    });
    // The service may keep her member id; the pages follow whichever it is.
    pages.delete(ids.layla);
    pages.set(rejoined.id, layla.page);
    await allHear(pages, 'Layla heard and hearing again after her reload');
    await until('the teacher’s legs all live again', async () => (await teacher.page.locator('.lesson__dot').getAttribute('data-health')) === 'live');
    // Only the fresh connection to her is open on the teacher's side.
    const atTeacher = await inboundByMember(teacher.page);
    expect(Object.keys(atTeacher).map(Number).sort()).toEqual([ids.rami, rejoined.id].sort());

    expect(errors.flat()).toEqual([]);
  }, 240_000); // three browsers on a busy machine; every wait inside is a polled condition
});

// u0-e20-play-staff-ladder expects E3 F3 G3 A3 on the oud.
const EXERCISE = 'u0-e20-play-staff-ladder';

/** The exercise's four notes after a second and a half, as the exercise test plays them. */
function ladder(): RenderedNote[] {
  return [52, 53, 55, 57].map((midi, i) => ({ midi, start: 1.5 + i * 0.65, duration: 0.6 }));
}

describe('a together room for two', () => {
  it('counts down once for both, runs the same exercise on both and shows both scores on both screens', async () => {
    const HOST: Person = { username: 'karim.oud', nameAr: 'كريم', password: 'nahawand-12' };
    const GUEST: Person = { username: 'huda.oud', nameAr: 'هدى', password: 'saba-zamzam-3' };
    addAccount(env.data, HOST);
    addAccount(env.data, GUEST);
    const host = await browserWith(renderTake(env.dir, 'karim', PROGRAM.oud, ladder(), 8));
    const guest = await browserWith(renderTake(env.dir, 'huda', PROGRAM.oud, ladder(), 8));
    const errors = [host, guest].map((r) => errorsOf(r.page));
    await signIn(host.page, env.url, HOST, 'rooms');
    await signIn(guest.page, env.url, GUEST, 'rooms');

    const { page } = host;
    await page.getByRole('radio', { name: new RegExp(`^${roomText('rooms.open.kinds.together.label')}`, 'u') }).check();
    await page.getByRole('combobox', { name: roomText('rooms.open.exercise') }).selectOption(EXERCISE);
    await page.getByRole('button', { name: roomText('rooms.open.submit'), exact: true }).click();
    const code = (await page.locator('.practice-room__code').innerText()).trim();
    expect(code.length).toBeGreaterThanOrEqual(4);
    await guest.page.getByLabel(roomText('rooms.join.field')).fill(code);
    await guest.page.getByRole('button', { name: roomText('rooms.join.submit'), exact: true }).click();
    for (const p of [page, guest.page]) await until('both members listed', async () => (await p.getByTestId('room-member').count()) === 2);

    await page.getByRole('button', { name: roomText('rooms.room.start') }).click();
    // One shared count-down, seen on both screens.
    for (const p of [page, guest.page]) {
      const countdown = p.getByTestId('room-countdown');
      await countdown.waitFor();
      expect(await countdown.innerText()).toMatch(new RegExp(`^${roomText('rooms.room.countdown').trim()}\\s*[١-٦]$`, 'u'));
    }
    // Both runners open on the room's exercise; each learner starts it and plays.
    await Promise.all(
      [page, guest.page].map(async (p) => {
        const runner = p.locator('.practice-room__runner');
        await runner.waitFor({ timeout: 30_000 });
        const start = p.getByTestId('exercise-start');
        // The runner may start listening by itself; if it waits for the learner, the learner starts it.
        if (await start.isVisible()) await start.click();
        await p.getByTestId('result-card').waitFor({ timeout: 60_000 });
        return runner.getAttribute('aria-label');
      }),
    ).then((titles) => expect(titles[0]).toBe(titles[1]));
    // Both scores reach both screens.
    for (const p of [page, guest.page]) {
      await until('both scores on the screen', async () => (await p.getByTestId('room-score').count()) === 2, 30_000);
      const scores = await p.getByTestId('room-score').allInnerTexts();
      for (const s of scores) expect(s).toMatch(/^[٠-٩]+٪$/u);
      // This learner's own row carries the score its runner just gave.
      const own = (await p.getByTestId('result-score').innerText()).replace(/\s/gu, '');
      expect(scores.map((s) => s.replace(/\s/gu, ''))).toContain(own);
    }
    await page.locator('.practice-room').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENSHOTS, 'room-together-scores.png'), fullPage: true });
    await guest.page.screenshot({ path: join(SCREENSHOTS, 'room-together-scores-guest.png'), fullPage: true });
    expect(errors.flat()).toEqual([]);
  });
});
