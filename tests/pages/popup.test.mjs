import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, eventually, openPage } from './harness.mjs';
import { startupCommands } from './fixtures.mjs';

after(closeAll);

const RING = 2 * Math.PI * 28;

async function started() {
  const p = await openPage('/index.html', { commands: startupCommands(), clock: true });
  await p.waitForCommand('fetch_doctors_list');
  return p;
}

const popupState = (p) =>
  p.page.evaluate(() => {
    const button = document.getElementById('btn-reminder-ok');
    const fg = document.getElementById('reminder-lock-fg');
    return {
      open: !document.getElementById('reminder-modal').classList.contains('hidden'),
      button: button.textContent,
      disabled: button.disabled,
      count: document.getElementById('reminder-lock-count').textContent,
      ringShown: !document.getElementById('reminder-lock').classList.contains('hidden'),
      dashArray: parseFloat(fg.style.strokeDasharray),
      dashOffset: parseFloat(fg.style.strokeDashoffset),
    };
  });

async function openedPopup(p) {
  assert.equal(await p.emit('blink-reminder', 'popup'), true);
  await eventually(async () => assert.equal((await popupState(p)).open, true));
}

test('a popup reminder opens locked and unlocks over five seconds', async () => {
  const p = await started();
  await openedPopup(p);

  const expected = [
    [5, 'Close in 5', '5', true],
    [4, 'Close in 4', '4', true],
    [3, 'Close in 3', '3', true],
    [2, 'Close in 2', '2', true],
    [1, 'Close in 1', '1', true],
    [0, 'Got it', '1', false],
  ];
  for (const [count, button, countText, locked] of expected) {
    const s = await popupState(p);
    assert.equal(s.button, button, `at count ${count}`);
    assert.equal(s.count, countText);
    assert.equal(s.disabled, locked);
    assert.equal(s.ringShown, locked);
    assert.ok(Math.abs(s.dashArray - RING) < 0.01);
    assert.ok(Math.abs(s.dashOffset - (RING * (5 - count)) / 5) < 0.01, `offset ${s.dashOffset} at ${count}`);
    if (count > 0) await p.page.clock.runFor(1000);
  }

  await p.page.click('#btn-reminder-ok');
  assert.equal((await popupState(p)).open, false);
  await p.close();
});

test('a second popup restarts the lock', async () => {
  const p = await started();
  await openedPopup(p);
  await p.page.clock.runFor(3000);
  assert.equal((await popupState(p)).button, 'Close in 2');

  await p.emit('blink-reminder', 'popup');
  await eventually(async () => assert.equal((await popupState(p)).button, 'Close in 5'));
  const s = await popupState(p);
  assert.equal(s.disabled, true);
  assert.equal(s.count, '5');
  assert.equal(s.dashOffset, 0);

  // The button becomes usable five seconds after the last opening, not before.
  await p.page.clock.runFor(4000);
  assert.equal((await popupState(p)).button, 'Close in 1');
  await p.page.clock.runFor(1000);
  assert.deepEqual(
    (({ button, disabled }) => ({ button, disabled }))(await popupState(p)),
    { button: 'Got it', disabled: false },
  );

  // Reopening after the lock ran out locks it again.
  await p.emit('blink-reminder', 'popup');
  await eventually(async () => assert.equal((await popupState(p)).disabled, true));
  await p.close();
});

test('a clock reminder changes nothing and the background does not close the pop-up', async () => {
  const p = await started();
  assert.equal(await p.emit('blink-reminder', 'clock'), true);
  await p.page.clock.runFor(1000);
  assert.equal((await popupState(p)).open, false);

  await openedPopup(p);
  await p.page.clock.runFor(6000);
  await p.page.mouse.click(5, 5);
  await p.page.keyboard.press('Escape');
  assert.equal((await popupState(p)).open, true);
  await p.close();
});
