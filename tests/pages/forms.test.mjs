import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, eventually, openPage } from './harness.mjs';
import { startupCommands, storedSettings } from './fixtures.mjs';

after(closeAll);

const formState = (p) =>
  p.page.evaluate(() => {
    const v = (id) => document.getElementById(id).value;
    const t = (id) => document.getElementById(id).textContent;
    return {
      blink: v('blink-interval'),
      blinkLabel: t('blink-interval-val'),
      brk: v('break-interval'),
      brkLabel: t('break-interval-val'),
      long: v('long-break-interval'),
      longLabel: t('long-break-interval-val'),
      mode: v('reminder-mode'),
      sound: document.getElementById('sound-enabled').checked,
      volume: v('volume'),
      user: t('head-user'),
    };
  });

async function startedWith(settings, extra = {}) {
  const p = await openPage('/index.html', {
    commands: startupCommands({ get_settings: { value: settings }, ...extra }),
  });
  await p.waitForCommand('fetch_doctors_list');
  return p;
}

const isHidden = (p, id) => p.page.locator('#' + id).evaluate((e) => e.classList.contains('hidden'));

test('stored settings fill the sliders, labels, select, box and user chip', async () => {
  const cases = [
    {
      stored: { blink_interval_min: 7, break_20_interval_min: 45, long_break_interval_min: 90, reminder_display_mode: 'clock', sound_enabled: false, volume: 35, full_name: '  Ravi Kumar  ' },
      want: { blink: '7', blinkLabel: '7 min', brk: '45', brkLabel: '45 min', long: '90', longLabel: '90 min', mode: 'clock', sound: false, volume: '35', user: 'Ravi Kumar' },
    },
    {
      // Out of range: the slider sits at its end, the label tells the stored number.
      stored: { blink_interval_min: 240, break_20_interval_min: 2, long_break_interval_min: 500, reminder_display_mode: 'loud', full_name: '   ' },
      want: { blink: '60', blinkLabel: '240 min', brk: '10', brkLabel: '2 min', long: '180', longLabel: '500 min', mode: '', sound: true, volume: '80', user: 'Guest' },
    },
  ];
  for (const { stored, want } of cases) {
    const p = await startedWith({ ...storedSettings(), ...stored });
    assert.deepEqual(await formState(p), want);
    assert.equal(await isHidden(p, 'register-modal'), true);
    await p.close();
  }
});

test('a slider label follows the slider while it moves', async () => {
  const p = await startedWith(storedSettings());
  await p.page.click('[data-tab="settings"]');
  await p.page.locator('#long-break-interval').fill('150');
  assert.equal(await p.text('#long-break-interval-val'), '150 min');
  await p.close();
});

test('Save sends all 14 keys: six from the form, the rest as freshly read', async () => {
  const atLoad = storedSettings();
  // What the core holds by the time of the save: the user signed up meanwhile.
  const atSave = { ...storedSettings(), full_name: 'New Name', mobile: '9123456789', email: 'new@example.com', registered: true, theme: 'dark', auto_start: true, sound_voice: 'soft' };
  const p = await startedWith(atLoad, {
    get_settings: (_args, n) => ({ value: n === 1 ? atLoad : atSave }),
  });
  await p.page.click('[data-tab="settings"]');

  await p.page.locator('#blink-interval').fill('33');
  await p.page.locator('#break-interval').fill('25');
  await p.page.locator('#long-break-interval').fill('150');
  await p.page.locator('#volume').fill('12');
  await p.page.selectOption('#reminder-mode', 'silent');
  await p.page.uncheck('#sound-enabled');
  await p.page.click('#btn-save-settings');
  await p.waitForCommand('save_settings');
  await eventually(() => assert.deepEqual(p.dialogs, ['Settings saved.']));

  const [sent] = p.argsOf('save_settings');
  assert.deepEqual(Object.keys(sent), ['settings']);
  assert.deepEqual(sent.settings, {
    ...atSave,
    blink_interval_min: 33,
    break_20_interval_min: 25,
    long_break_interval_min: 150,
    volume: 12,
    reminder_display_mode: 'silent',
    sound_enabled: false,
  });
  assert.equal(Object.keys(sent.settings).length, 14);
  assert.deepEqual(p.commandNames().slice(-2), ['get_settings', 'save_settings']);
  await p.close();
});

test('a failed save shows no alert', async () => {
  const p = await startedWith(storedSettings(), { save_settings: { error: 'database is locked' } });
  await p.page.click('[data-tab="settings"]');
  await p.page.click('#btn-save-settings');
  await p.waitForCommand('save_settings');
  await new Promise((ok) => setTimeout(ok, 200));
  assert.deepEqual(p.dialogs, []);
  await p.close();
});

// ---- sign-up ----

const unregistered = () => ({ ...storedSettings(), full_name: '', mobile: '', email: '', registered: false });

async function fillRegistration(p, { name = 'Asha Verma', mobile = '9876543210', email = 'asha@example.com', terms = true } = {}) {
  await p.page.fill('#reg-name', name);
  await p.page.fill('#reg-mobile', mobile);
  await p.page.fill('#reg-email', email);
  await p.page.setChecked('#reg-terms', terms);
  await p.page.click('#btn-register');
}

test('an unregistered user sees the sign-up overlay; Skip closes it', async () => {
  const p = await startedWith(unregistered());
  assert.equal(await p.page.locator('#register-modal').isVisible(), true);
  await p.page.click('#btn-skip-register');
  assert.equal(await p.page.locator('#register-modal').isVisible(), false);
  await p.close();
});

test('the page refuses incomplete sign-ups without calling the core', async () => {
  const refusals = [
    { name: '   ' },
    { mobile: '98765-4321' },
    { email: 'asha.example.com' },
    { terms: false },
  ];
  const p = await startedWith(unregistered(), { login_or_register: { value: storedSettings() } });
  for (const fields of refusals) {
    await fillRegistration(p, fields);
    assert.equal(await p.text('#register-error'), 'Fill all required fields: name, 10-digit mobile, valid email, terms.', JSON.stringify(fields));
    assert.equal(await isHidden(p, 'register-error'), false);
  }
  assert.deepEqual(p.argsOf('login_or_register'), []);
  await p.close();
});

test('the mobile number goes out as digits only', async () => {
  const cases = [
    ['+91 98765-43210', '919876543210'],
    [' 98 76 54 32 10 ', '9876543210'],
    ['987-654-3210', '9876543210'],
  ];
  for (const [typed, sent] of cases) {
    const p = await startedWith(unregistered(), { login_or_register: { error: 'Registration failed' } });
    await fillRegistration(p, { name: '  Asha Verma ', mobile: typed, email: ' asha@example.com ' });
    await p.waitForCommand('login_or_register');
    assert.deepEqual(p.argsOf('login_or_register'), [{ fullName: 'Asha Verma', mobile: sent, email: 'asha@example.com' }]);
    await p.close();
  }
});

test('a core failure shows without its Error: prefix and keeps the overlay open', async () => {
  const p = await startedWith(unregistered(), {
    login_or_register: { error: 'Error: Valid email address is required.', delay: 300 },
  });
  await fillRegistration(p, { email: 'asha@example' });
  await eventually(async () => assert.equal(await p.page.locator('#btn-register').isDisabled(), true));
  await p.waitForCommand('login_or_register');
  await eventually(async () => assert.equal(await p.text('#register-error'), 'Valid email address is required.'));
  assert.equal(await isHidden(p, 'register-error'), false);
  assert.equal(await p.page.locator('#register-modal').isVisible(), true);
  assert.equal(await p.page.locator('#btn-register').isDisabled(), false);
  assert.equal(await p.page.inputValue('#reg-email'), 'asha@example');
  await p.close();
});

test('a sign-up closes the overlay and reloads the settings and the stats', async () => {
  const signedUp = { ...storedSettings(), full_name: ' Asha Verma ', registered: true };
  const p = await startedWith(unregistered(), {
    get_settings: (_args, n) => ({ value: n === 1 ? unregistered() : signedUp }),
    login_or_register: { value: signedUp },
    fetch_stats: (_args, n) => ({ value: { stats: { total_registrations: n === 1 ? 10 : 11 } } }),
  });
  assert.equal(await p.text('#head-user'), 'Guest');
  assert.equal(await p.text('#head-total'), '10');
  await fillRegistration(p);
  await p.waitForCommand('fetch_stats', 2);

  assert.deepEqual(p.commandNames().slice(-3), ['login_or_register', 'get_settings', 'fetch_stats']);
  await eventually(async () => assert.equal(await p.text('#head-total'), '11'));
  assert.equal(await p.text('#head-user'), 'Asha Verma');
  assert.equal(await p.page.locator('#register-modal').isVisible(), false);
  assert.equal(await p.page.locator('#btn-register').isDisabled(), false);
  await p.close();
});

// ---- pledge ----

test('the pledge sends the trimmed note and shows the outcome', async () => {
  const p = await startedWith(storedSettings(), {
    save_eye_donation: (_args, n) => (n === 1 ? { error: 'Not registered. Please register first.' } : { value: null }),
  });
  await p.page.click('[data-tab="donation"]');
  await p.page.fill('#pledge-note', '   ');
  await p.page.click('#btn-pledge');
  await eventually(async () => assert.equal(await p.text('#pledge-status'), 'Not registered. Please register first.'));

  await p.page.fill('#pledge-note', '  For my family <b>  ');
  await p.page.click('#btn-pledge');
  await eventually(async () => assert.equal(await p.text('#pledge-status'), 'Thank you! Your pledge was saved.'));
  assert.deepEqual(p.argsOf('save_eye_donation'), [
    { willing: true, note: '' },
    { willing: true, note: 'For my family <b>' },
  ]);
  assert.equal(await p.page.inputValue('#pledge-note'), '  For my family <b>  ');
  await p.close();
});
