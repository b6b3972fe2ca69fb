import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, openPage } from './harness.mjs';
import { startupCommands, storedSettings } from './fixtures.mjs';

after(closeAll);

const columns = (p, selector) =>
  p.page.locator(selector).evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(' ').length);

test('breakpoints: header captions, home split and consult columns', async () => {
  const cases = [
    { width: 980, captions: true, split: 2, consult: 2 },
    { width: 880, captions: false, split: 2, consult: 2 },
    { width: 800, captions: false, split: 1, consult: 2 },
    { width: 700, captions: false, split: 1, consult: 1 },
  ];
  const p = await openPage('/index.html', { commands: startupCommands(), viewport: { width: 980, height: 720 } });
  await p.waitForCommand('fetch_doctors_list');
  await p.page.click('[data-tab="consult"]');
  for (const c of cases) {
    await p.page.setViewportSize({ width: c.width, height: 720 });
    const got = {
      width: c.width,
      captions: await p.page.locator('.cv-headstat-label').first().isVisible(),
      split: await columns(p, '.cv-panel-split'),
      consult: await columns(p, '.cv-consult-wrap'),
    };
    assert.deepEqual(got, c);
  }
  await p.close();
});

test('a long user name is cut at 130 px and the page body never scrolls', async () => {
  const p = await openPage('/index.html', {
    commands: startupCommands({ get_settings: { value: { ...storedSettings(), full_name: 'Bartholomew Alexander Montgomery-Smythe' } } }),
  });
  await p.waitForCommand('fetch_doctors_list');
  const chip = await p.page.locator('#head-user').evaluate((e) => ({
    width: e.getBoundingClientRect().width,
    cut: e.scrollWidth > e.clientWidth,
    ellipsis: getComputedStyle(e).textOverflow,
  }));
  assert.ok(chip.width <= 130, `chip ${chip.width} px`);
  assert.deepEqual([chip.cut, chip.ellipsis], [true, 'ellipsis']);

  await p.page.click('[data-tab="settings"]');
  const scroll = await p.page.evaluate(() => ({
    body: getComputedStyle(document.body).overflow,
    docScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
    mainScrolls: document.querySelector('main').scrollHeight > document.querySelector('main').clientHeight,
    footerAtBottom: Math.round(document.querySelector('.cv-footer').getBoundingClientRect().bottom) === window.innerHeight,
  }));
  assert.deepEqual(scroll, { body: 'hidden', docScrolls: false, mainScrolls: true, footerAtBottom: true });
  await p.close();
});

test('an open overlay covers the whole window above the page', async () => {
  const p = await openPage('/index.html', {
    commands: startupCommands({ get_settings: { value: { ...storedSettings(), registered: false } } }),
  });
  await p.waitForCommand('fetch_doctors_list');
  const overlay = await p.page.locator('#register-modal').evaluate((e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    return { x: r.x, y: r.y, w: r.width, h: r.height, z: s.zIndex, bg: s.backgroundColor, card: e.firstElementChild.getBoundingClientRect().width };
  });
  assert.deepEqual(overlay, { x: 0, y: 0, w: 1280, h: 720, z: '2000', bg: 'rgba(26, 32, 48, 0.6)', card: 420 });
  // A click meant for the page lands on the overlay instead.
  const hit = await p.page.evaluate(() => {
    const r = document.getElementById('btn-blink-now').getBoundingClientRect();
    return document.elementFromPoint(r.x + 5, r.y + 5).closest('#register-modal') !== null;
  });
  assert.equal(hit, true);
  await p.close();
});
