import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, eventually, openPage } from './harness.mjs';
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

// A transport failure quotes the whole service address: one long unbroken word.
const LONG_FAILURE =
  'Request to https://service.corvessa.invalid/api/register.php?device=3f1c2a9e5b7d4c1e9a2b7d6e5f4c3b2a&attempt=1 failed: ' +
  'Could_not_resolve_host:_service.corvessa.invalid_(no_address_for_this_name_on_any_of_the_configured_resolvers)';

test('long failure texts wrap inside their cards', async () => {
  const cases = [
    {
      name: 'registration',
      settings: { registered: false },
      command: 'login_or_register',
      card: '#register-modal .cv-modal-card',
      line: '#register-error',
      act: async (page) => {
        await page.fill('#reg-name', 'Asha Verma');
        await page.fill('#reg-mobile', '9876543210');
        await page.fill('#reg-email', 'asha@example.com');
        await page.check('#reg-terms');
        await page.click('#btn-register');
      },
    },
    {
      name: 'pledge',
      command: 'save_eye_donation',
      card: '#tab-donation .cv-card',
      line: '#pledge-status',
      act: async (page) => {
        await page.click('[data-tab="donation"]');
        await page.click('#btn-pledge');
      },
    },
    {
      name: 'consult',
      command: 'submit_patient_query',
      card: '.cv-consult-form-card',
      line: '#consult-status',
      act: async (page) => {
        await page.click('[data-tab="consult"]');
        await page.fill('#cq-name', 'Asha Verma');
        await page.fill('#cq-city', 'Pune');
        await page.fill('#cq-email', 'asha@example.com');
        await page.fill('#cq-phone', '9876543210');
        await page.fill('#cq-message', 'My eyes burn in the evening.');
        await page.click('#btn-consult-send');
      },
    },
  ];
  for (const c of cases) {
    const p = await openPage('/index.html', {
      commands: startupCommands({
        get_settings: { value: { ...storedSettings(), ...c.settings } },
        [c.command]: { error: 'Error: ' + LONG_FAILURE },
      }),
      viewport: { width: 980, height: 720 },
    });
    await p.waitForCommand('fetch_doctors_list');
    const measure = () =>
      p.page.evaluate(([card, line]) => {
        const box = document.querySelector(card).getBoundingClientRect();
        const text = document.querySelector(line);
        const main = document.querySelector('main');
        const inputs = [...document.querySelector(card).querySelectorAll('input, textarea, select')];
        return {
          width: Math.round(box.width),
          lineInside: text.scrollWidth <= text.clientWidth && text.getBoundingClientRect().right <= box.right,
          inputsInside: inputs.every((i) => i.getBoundingClientRect().right <= box.right),
          mainScrollsSideways: main.scrollWidth > main.clientWidth,
        };
      }, [c.card, c.line]);
    await c.act(p.page);
    const widthBefore = (await measure()).width;
    await eventually(async () => assert.match(await p.text(c.line), /failed/));
    assert.deepEqual(await measure(), { width: widthBefore, lineInside: true, inputsInside: true, mainScrollsSideways: false }, c.name);
    await p.close();
  }
});

test('the terms row is a check row like the settings tab', async () => {
  const p = await openPage('/index.html', {
    commands: startupCommands({ get_settings: { value: { ...storedSettings(), registered: false } } }),
  });
  await p.waitForCommand('fetch_doctors_list');
  const row = (selector) =>
    p.page.locator(selector).evaluate((e) => {
      const s = getComputedStyle(e);
      return { display: s.display, gap: s.columnGap, weight: s.fontWeight, size: s.fontSize };
    });
  const expected = { display: 'flex', gap: '8px', weight: '400', size: '13px' };
  assert.deepEqual(await row('#register-modal .cv-check'), expected);
  assert.deepEqual(await row('#tab-settings .cv-check'), expected);
  await p.close();
});

// Motion runs on the compositor: transforms, opacity and filters. The rings'
// dash offsets and the direction arrows' colour are the exceptions the page
// asks for by name.
test('transitions move only transforms, opacity and filters', async () => {
  const p = await openPage('/index.html', { commands: startupCommands() });
  await p.waitForCommand('fetch_doctors_list');
  const offenders = await p.page.evaluate(() => {
    const allowed = new Set(['transform', 'opacity', 'filter']);
    const named = [['.cv-lock-fg', 'stroke-dashoffset'], ['#exercise-progress', 'stroke-dashoffset'], ['.cv-dir', 'color']];
    const found = [];
    for (const el of document.querySelectorAll('*')) {
      const s = getComputedStyle(el);
      const properties = s.transitionProperty.split(',').map((x) => x.trim());
      const durations = s.transitionDuration.split(',').map((x) => parseFloat(x));
      properties.forEach((property, i) => {
        if (durations[i % durations.length] === 0 || allowed.has(property)) return;
        if (named.some(([selector, p]) => p === property && el.matches(selector))) return;
        found.push(`${el.id || el.className.baseVal || el.className}: ${property}`);
      });
    }
    return [...new Set(found)];
  });
  assert.deepEqual(offenders, []);
  await p.close();
});

test('the runner has two equal columns from 640 px on and one below', async () => {
  const p = await openPage('/index.html', { commands: startupCommands(), viewport: { width: 640, height: 720 } });
  await p.waitForCommand('fetch_doctors_list');
  await p.page.click('[data-tab="exercises"]');
  await p.page.click('#exercise-grid .cv-ex-start[data-id="long-break"]');
  const columns = () =>
    p.page.evaluate(() => {
      const left = document.querySelector('.cv-runner-visual').getBoundingClientRect();
      const right = document.querySelector('.cv-runner-info').getBoundingClientRect();
      return { left: Math.round(left.width), right: Math.round(right.width), side: right.x > left.x };
    });
  for (const width of [640, 660, 720, 980]) {
    await p.page.setViewportSize({ width, height: 720 });
    const got = await columns();
    assert.ok(got.side && Math.abs(got.left - got.right) <= 1, `${width}: ${JSON.stringify(got)}`);
  }
  await p.page.setViewportSize({ width: 639, height: 720 });
  assert.equal((await columns()).side, false);
  await p.close();
});

// Chromium's own generic cursive is whatever fontconfig picks; the page's list
// names the installed script family before it.
test("the runner's demo heading is drawn in the script family", async () => {
  const p = await openPage('/index.html', { commands: startupCommands() });
  await p.waitForCommand('fetch_doctors_list');
  await p.page.click('[data-tab="exercises"]');
  await p.page.click('#exercise-grid .cv-ex-start[data-id="long-break"]');
  assert.equal(await p.text('#exercise-phase-label'), 'Follow Instructions for better Eye Health');
  const cdp = await p.context.newCDPSession(p.page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const fontsOf = async (selector) => {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    return (await cdp.send('CSS.getPlatformFontsForNode', { nodeId })).fonts.map((f) => f.familyName);
  };
  assert.deepEqual(await fontsOf('#exercise-phase-label'), ['Dancing Script']);
  assert.ok(!(await fontsOf('#exercise-title')).includes('Dancing Script'));
  await p.close();
});
