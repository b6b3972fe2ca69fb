import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, eventually, openPage } from './harness.mjs';
import { STARTUP_ORDER, startupCommands } from './fixtures.mjs';

after(closeAll);

test('start-up shows the core version and calls the core in its order', async () => {
  const p = await openPage('/index.html', {
    commands: startupCommands({ get_current_app_version: { value: '7.3.1-test', delay: 50 } }),
  });
  await p.waitForCommand('fetch_doctors_list');
  assert.equal(await p.text('#app-version'), 'v7.3.1-test');
  assert.deepEqual(p.commandNames(), STARTUP_ORDER);

  // The subscription sits between the version and the settings read.
  const calls = p.calls();
  const listenAt = calls.findIndex((c) => c.op === 'event.listen');
  assert.deepEqual(calls[listenAt].args, { event: 'blink-reminder' });
  assert.ok(listenAt > calls.findIndex((c) => c.cmd === 'get_current_app_version'));
  assert.ok(listenAt < calls.findIndex((c) => c.cmd === 'get_settings'));

  assert.deepEqual(p.argsOf('fetch_news'), [{ limit: 12 }]);
  assert.deepEqual(p.argsOf('fetch_doctor_desk'), [{ limit: 3 }]);
  assert.deepEqual(p.argsOf('get_current_app_version'), [{}]);
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

test('a failed settings read ends start-up after the subscription', async () => {
  const p = await openPage('/index.html', {
    commands: startupCommands({ get_settings: { error: 'disk I/O error' } }),
  });
  await p.waitForCommand('get_settings');
  await eventually(() => assert.ok(p.consoleMessages.some((m) => m.type === 'error' && m.text.includes('disk I/O error'))));

  assert.deepEqual(p.commandNames(), ['get_current_app_version', 'get_settings']);
  assert.ok(p.listening('blink-reminder'));
  assert.equal(await p.text('#stats-card'), 'Loading dashboard stats…');
  assert.equal(await p.text('#news-list'), 'Loading news…');
  assert.equal(await p.page.locator('#consult-city option').allTextContents().then((t) => t.join('|')), 'Loading…');
  assert.ok(await p.page.locator('#register-modal').evaluate((e) => e.classList.contains('hidden')));
  assert.equal(await p.page.locator('#doctor-desk').isVisible(), false);

  // The pop-up still works.
  assert.equal(await p.emit('blink-reminder', 'popup'), true);
  await eventually(async () => assert.equal(await p.page.locator('#reminder-modal').isVisible(), true));
  await p.close();
});

test('a failed version call ends start-up before anything else', async () => {
  const p = await openPage('/index.html', {
    commands: startupCommands({ get_current_app_version: { error: 'boom' } }),
  });
  await p.waitForCommand('get_current_app_version');
  await eventually(() => assert.ok(p.consoleMessages.some((m) => m.type === 'error')));
  assert.equal(await p.text('#app-version'), 'v1.0.0');
  assert.deepEqual(p.commandNames(), ['get_current_app_version']);
  assert.equal(p.listening('blink-reminder'), false);
  await p.close();
});

test('tab buttons and quick cards switch the one active panel', async () => {
  const p = await openPage('/index.html', { commands: startupCommands() });
  await p.waitForCommand('fetch_doctors_list');
  const active = () =>
    p.page.evaluate(() => ({
      tabs: [...document.querySelectorAll('#tabs .active')].map((b) => b.dataset.tab),
      panels: [...document.querySelectorAll('.cv-panel.active')].map((s) => s.id),
      shown: [...document.querySelectorAll('.cv-panel')].filter((s) => s.offsetParent !== null).map((s) => s.id),
    }));

  assert.deepEqual(await active(), { tabs: ['home'], panels: ['tab-home'], shown: ['tab-home'] });
  await p.page.click('#tabs [data-tab="news"]');
  assert.deepEqual(await active(), { tabs: ['news'], panels: ['tab-news'], shown: ['tab-news'] });
  await p.page.click('#tabs [data-tab="home"]');
  await p.page.click('.cv-quick-card[data-goto="donation"]');
  assert.deepEqual(await active(), { tabs: ['donation'], panels: ['tab-donation'], shown: ['tab-donation'] });
  await p.page.click('#tabs [data-tab="home"]');
  await p.page.click('#btn-start-exercises');
  assert.deepEqual(await active(), { tabs: ['exercises'], panels: ['tab-exercises'], shown: ['tab-exercises'] });
  await p.close();
});

test('Blink Now calls blink_now and ignores its failure', async () => {
  const p = await openPage('/index.html', { commands: startupCommands({ blink_now: { error: 'database is locked' } }) });
  await p.waitForCommand('fetch_doctors_list');
  await p.page.click('#btn-blink-now');
  await p.waitForCommand('blink_now');
  assert.deepEqual(p.argsOf('blink_now'), [{}]);
  assert.deepEqual(p.pageErrors, []);
  assert.equal(await p.page.locator('#reminder-modal').isVisible(), false);
  await p.close();
});
