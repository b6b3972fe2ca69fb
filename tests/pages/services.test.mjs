import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, eventually, hiddenWindowTimers, openPage } from './harness.mjs';
import { startupCommands } from './fixtures.mjs';

after(closeAll);

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>&amp;';

async function started(overrides, options = {}) {
  const p = await openPage('/index.html', { commands: startupCommands(overrides), ...options });
  await p.waitForCommand('fetch_doctors_list');
  return p;
}

const deskState = (p) =>
  p.page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('doctor-desk')).display !== 'none',
    quote: document.getElementById('docdesk-quote').textContent,
    by: document.getElementById('docdesk-by').textContent,
    dots: document.getElementById('docdesk-dots').textContent,
    cardQuote: document.getElementById('doc-card-quote').textContent,
    cardBy: document.getElementById('doc-card-by').textContent,
  }));

const quote = (content, more = {}) => ({ content, doctor_name: 'Dr. N. Rao', qualification: 'MS', ...more });

// ---- doctor's desk ----

test('no quote, or only blank quotes, keep the banner hidden and the home card as loaded', async () => {
  for (const reply of [{}, { quotes: [] }, { quotes: [quote('   '), quote(''), quote(null), { doctor_name: 'x' }] }]) {
    const p = await started({ fetch_doctor_desk: { value: reply } });
    const before = await p.page.evaluate(() => document.getElementById('doc-card-quote').textContent);
    const s = await deskState(p);
    assert.equal(s.shown, false, JSON.stringify(reply));
    assert.equal(s.cardQuote, before);
    assert.match(s.cardQuote, /^Regular conscious blinking/);
    await p.close();
  }
});

test('one kept quote shows with a single dot and its full by-line', async () => {
  const p = await started(
    { fetch_doctor_desk: { value: { quotes: [quote(' '), quote('Blink often.', { city: 'Pune', mobile: '+91 99' })] } } },
    { clock: true },
  );
  await eventually(async () => assert.equal((await deskState(p)).shown, true));
  assert.deepEqual(await deskState(p), {
    shown: true,
    quote: 'Blink often.',
    by: '— Dr. N. Rao, MS · Pune · 📱 +91 99',
    dots: '●',
    cardQuote: 'Blink often.',
    cardBy: '— Dr. N. Rao, MS',
  });
  await p.page.clock.runFor(20000);
  assert.equal((await deskState(p)).dots, '●');
  await p.close();
});

test('three quotes rotate every 8 seconds while the home card keeps the first', async () => {
  const quotes = [quote('First.'), quote('Second.', { city: '', mobile: '' }), quote('Third.', { doctor_name: 'Dr. K. Iyer', qualification: 'DO' })];
  const p = await started({ fetch_doctor_desk: { value: { quotes } } }, { clock: true });
  await eventually(async () => assert.equal((await deskState(p)).shown, true));

  const expected = [
    ['First.', '● ○ ○', '— Dr. N. Rao, MS'],
    ['Second.', '○ ● ○', '— Dr. N. Rao, MS'],
    ['Third.', '○ ○ ●', '— Dr. K. Iyer, DO'],
    ['First.', '● ○ ○', '— Dr. N. Rao, MS'],
  ];
  for (const [i, [text, dots, by]] of expected.entries()) {
    if (i > 0) {
      await p.page.clock.runFor(7999);
      assert.equal((await deskState(p)).quote, expected[i - 1][0], 'not before 8 s');
      await p.page.clock.runFor(1);
    }
    const s = await deskState(p);
    assert.deepEqual([s.quote, s.dots, s.by], [text, dots, by]);
    assert.deepEqual([s.cardQuote, s.cardBy], ['First.', '— Dr. N. Rao, MS']);
  }
  await p.close();
});

test('a hidden window keeps the rotation on time and shows the quote due when shown', async () => {
  const quotes = [quote('First.'), quote('Second.'), quote('Third.')];
  const p = await openPage('/index.html', { commands: startupCommands({ fetch_doctor_desk: { value: { quotes } } }), clock: true });
  await p.page.addInitScript(hiddenWindowTimers);
  await p.page.reload();
  await eventually(async () => assert.equal((await deskState(p)).shown, true));
  await p.page.evaluate(() => window.__cvSetHidden(true));
  // 8 s per quote: at 41 s the fifth period, Third., is due. Nothing is drawn meanwhile.
  await p.page.clock.runFor(41000);
  assert.deepEqual((await deskState(p)).dots, '● ○ ○');
  await p.page.evaluate(() => window.__cvSetHidden(false));
  assert.deepEqual([(await deskState(p)).quote, (await deskState(p)).dots], ['Third.', '○ ○ ●']);
  await p.close();
});

test('the banner keeps one height while its quotes rotate, so the tab bar stays put', async () => {
  const sentence = 'Rest your eyes every twenty minutes by looking at something far away, and blink fully each time. ';
  const quotes = [quote('Blink often.'), quote(sentence.repeat(2).trim()), quote(sentence.repeat(6).trim())];
  const p = await started({ fetch_doctor_desk: { value: { quotes } } }, { clock: true, viewport: { width: 980, height: 720 } });
  await eventually(async () => assert.equal((await deskState(p)).shown, true));
  const layout = () =>
    p.page.evaluate(() => {
      const text = document.getElementById('docdesk-quote');
      const range = document.createRange();
      range.selectNodeContents(text);
      const tenths = (v) => Math.round(v * 10) / 10;
      return {
        lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
        tabsTop: tenths(document.querySelector('.cv-tabs').getBoundingClientRect().top),
        bannerHeight: tenths(document.getElementById('doctor-desk').getBoundingClientRect().height),
      };
    });
  const seen = [];
  for (let i = 0; i < quotes.length; i++) {
    if (i > 0) await p.page.clock.runFor(8000);
    seen.push(await layout());
  }
  // The quotes really are one line, two lines and more than two.
  assert.deepEqual(seen.map((s) => Math.min(s.lines, 3)), [1, 2, 3], JSON.stringify(seen));
  assert.equal(new Set(seen.map((s) => s.tabsTop)).size, 1, JSON.stringify(seen));
  assert.equal(new Set(seen.map((s) => s.bannerHeight)).size, 1, JSON.stringify(seen));
  await p.close();
});

test('a failed doctor-desk load shows nothing and ends nothing', async () => {
  const p = await started({ fetch_doctor_desk: { error: 'timed out' } });
  assert.equal((await deskState(p)).shown, false);
  assert.equal(p.commandNames().at(-1), 'fetch_doctors_list');
  await p.close();
});

// ---- stats ----

test('stats: missing values show a dash, zero shows as 0, failure keeps the chip', async () => {
  const cases = [
    [{}, '—', 'Registered users: — · Eye donors: — · News: — · Active (24h): —'],
    [{ stats: null }, '—', 'Registered users: — · Eye donors: — · News: — · Active (24h): —'],
    [
      { stats: { total_registrations: 0, eye_donation_willing: 0, published_news: 12, active_apps_24h: null } },
      '0',
      'Registered users: 0 · Eye donors: 0 · News: 12 · Active (24h): —',
    ],
  ];
  for (const [reply, chip, line] of cases) {
    const p = await started({ fetch_stats: { value: reply } });
    assert.equal(await p.text('#head-total'), chip);
    assert.equal(await p.text('#stats-card h3'), 'Platform Stats');
    assert.equal(await p.text('#stats-card p'), line);
    assert.equal(await p.page.locator('#stats-card p b').count(), 4);
    await p.close();
  }

  const p = await started({ fetch_stats: { error: 'HTTP 502' } });
  assert.equal(await p.text('#stats-card'), 'Could not load stats (check internet).');
  assert.equal(await p.text('#head-total'), '—');
  await p.close();
});

// ---- news ----

const newsItems = (p) =>
  p.page.locator('#news-list article.cv-news-item').evaluateAll((items) =>
    items.map((a) => ({
      title: a.querySelector('h4').textContent,
      text: a.querySelector('p').textContent,
      source: a.querySelector('p small')?.textContent ?? null,
    })),
  );

test('news items list title, summary and source line when there is one', async () => {
  const articles = [
    { title: 'A', summary: 'About A', source_name: 'Eye Journal' },
    { title: 'B', summary: 'About B' },
    { title: 'C', source_name: '' },
    ...Array.from({ length: 12 }, (_, i) => ({ title: `N${i}`, summary: '' })),
  ];
  const p = await started({ fetch_news: { value: { articles } } });
  const items = await newsItems(p);
  assert.equal(items.length, 15);
  assert.deepEqual(items.slice(0, 3), [
    { title: 'A', text: 'About ASource: Eye Journal', source: 'Source: Eye Journal' },
    { title: 'B', text: 'About B', source: null },
    { title: 'C', text: '', source: null },
  ]);
  assert.equal(items.at(-1).title, 'N11');
  await p.close();
});

test('news: empty, failed, and a Refresh that shows the loading text first', async () => {
  const p = await started({ fetch_news: { value: {} } });
  assert.equal(await p.text('#news-list'), 'No news available.');

  p.setCommand('fetch_news', { error: 'HTTP 500', delay: 400 });
  await p.page.click('[data-tab="news"]');
  await p.page.click('#btn-refresh-news');
  assert.equal(await p.text('#news-list'), 'Loading news…');
  await eventually(async () => assert.equal(await p.text('#news-list'), 'Could not load news.'));
  assert.deepEqual(p.argsOf('fetch_news'), [{ limit: 12 }, { limit: 12 }]);
  await p.close();
});

// ---- markup stays text ----

test('markup characters in service texts appear literally', async () => {
  const doctor = { id: 4, full_name: MARKUP, qualification: MARKUP, clinic_name: MARKUP, city: MARKUP, mobile: MARKUP, email: MARKUP };
  const p = await started({
    fetch_news: { value: { articles: [{ title: MARKUP, summary: MARKUP, source_name: MARKUP }] } },
    fetch_doctor_desk: { value: { quotes: [quote(MARKUP, { doctor_name: MARKUP, qualification: MARKUP, city: MARKUP, mobile: MARKUP })] } },
    fetch_doctors_list: { value: { cities: [MARKUP], doctors: [doctor] } },
    fetch_stats: { value: { stats: { total_registrations: MARKUP } } },
  });
  await p.page.click('[data-tab="consult"]');
  await p.page.selectOption('#consult-city', MARKUP);
  await p.page.selectOption('#consult-doctor', '4');

  const seen = await p.page.evaluate(() => ({
    images: document.querySelectorAll('img').length,
    pwned: window.__pwned ?? null,
    news: document.querySelector('#news-list h4').textContent,
    source: document.querySelector('#news-list small').textContent,
    quote: document.getElementById('docdesk-quote').textContent,
    card: document.getElementById('doc-card-by').textContent,
    city: document.querySelector('#consult-city option:nth-child(2)').textContent,
    doctor: document.querySelector('#consult-doctor option:nth-child(2)').textContent,
    name: document.getElementById('cd-name').textContent,
    clinic: document.getElementById('cd-clinic').textContent,
    phone: document.getElementById('cd-phone').textContent,
    total: document.getElementById('head-total').textContent,
  }));
  assert.deepEqual(seen, {
    images: 0,
    pwned: null,
    news: MARKUP,
    source: 'Source: ' + MARKUP,
    quote: MARKUP,
    card: `— ${MARKUP}, ${MARKUP}`,
    city: MARKUP,
    doctor: `${MARKUP} (${MARKUP})`,
    name: MARKUP,
    clinic: `${MARKUP} · ${MARKUP}`,
    phone: '📱 ' + MARKUP,
    total: MARKUP,
  });
  await p.close();
});

// ---- consult ----

const DOCTORS = {
  cities: ['Pune', 'Nagpur', 'Goa'],
  doctors: [
    { id: 1, full_name: 'Dr. A', qualification: 'MS', clinic_name: 'Clear Sight', city: 'Pune', mobile: '900', email: 'a@example.com' },
    { id: 2, full_name: 'Dr. B', qualification: 'DO', city: 'pune' },
    { id: 3, full_name: 'Dr. C', qualification: 'MD', city: 'Pune ' },
    { id: 4, full_name: 'Dr. D', qualification: 'MS', city: 'Nagpur' },
  ],
};

const options = (p, id) =>
  p.page.locator(`#${id} option`).evaluateAll((o) => o.map((x) => [x.value, x.textContent]));

async function consultPage(overrides = {}) {
  const p = await started({ fetch_doctors_list: { value: DOCTORS }, ...overrides });
  await p.page.click('[data-tab="consult"]');
  return p;
}

test('only doctors whose city matches exactly are offered; a city without doctors says so', async () => {
  const p = await consultPage();
  assert.deepEqual(await options(p, 'consult-city'), [['', '— Select city —'], ['Pune', 'Pune'], ['Nagpur', 'Nagpur'], ['Goa', 'Goa']]);
  assert.equal(await p.page.locator('#consult-doctor').isDisabled(), true);

  await p.page.selectOption('#consult-city', 'Pune');
  assert.deepEqual(await options(p, 'consult-doctor'), [['', '— Select doctor —'], ['1', 'Dr. A (MS)']]);
  assert.equal(await p.page.locator('#consult-doctor').isDisabled(), false);
  assert.equal(await p.page.inputValue('#cq-city'), 'Pune');

  await p.page.selectOption('#consult-city', 'Goa');
  assert.deepEqual(await options(p, 'consult-doctor'), [['', 'No doctors listed here yet']]);
  assert.equal(await p.page.locator('#consult-doctor').isDisabled(), true);

  await p.page.selectOption('#consult-city', '');
  assert.deepEqual(await options(p, 'consult-doctor'), [['', 'Select a city first']]);
  assert.equal(await p.page.inputValue('#cq-city'), '');
  await p.close();
});

test('the doctor card fills from the choice; another city hides it and empties the doctor id', async () => {
  const p = await consultPage();
  await p.page.selectOption('#consult-city', 'Pune');
  await p.page.selectOption('#consult-doctor', '1');
  const card = () =>
    p.page.evaluate(() => ({
      shown: !document.getElementById('consult-doctor-card').classList.contains('hidden'),
      name: document.getElementById('cd-name').textContent,
      qual: document.getElementById('cd-qual').textContent,
      clinic: document.getElementById('cd-clinic').textContent,
      phone: document.getElementById('cd-phone').textContent,
      email: document.getElementById('cd-email').textContent,
      id: document.getElementById('cq-doctor-id').value,
    }));
  assert.deepEqual(await card(), { shown: true, name: 'Dr. A', qual: 'MS', clinic: 'Clear Sight · Pune', phone: '📱 900', email: '✉️ a@example.com', id: '1' });

  await p.page.selectOption('#consult-city', 'Nagpur');
  assert.deepEqual(
    (({ shown, id }) => ({ shown, id }))(await card()),
    { shown: false, id: '' },
  );
  await p.page.selectOption('#consult-doctor', '4');
  assert.deepEqual(await card(), { shown: true, name: 'Dr. D', qual: 'MS', clinic: 'Nagpur', phone: '📱 —', email: '✉️ —', id: '4' });

  // Back to the empty choice: no doctor.
  await p.page.selectOption('#consult-doctor', '');
  assert.deepEqual((({ shown, id }) => ({ shown, id }))(await card()), { shown: false, id: '' });
  await p.close();
});

async function fillQuestion(p, { name = 'Meena', city = 'Pune', email = 'meena@example.com', phone = '9876543210', message = 'Dry eyes' } = {}) {
  await p.page.fill('#cq-name', name);
  await p.page.fill('#cq-city', city);
  await p.page.fill('#cq-email', email);
  await p.page.fill('#cq-phone', phone);
  await p.page.fill('#cq-message', message);
  await p.page.click('#btn-consult-send');
}

test('the page refuses incomplete questions', async () => {
  const p = await consultPage();
  for (const fields of [{ name: ' ' }, { city: '' }, { email: 'meena.example.com' }, { phone: '+91 98765' }, { message: '   ' }]) {
    await fillQuestion(p, fields);
    assert.equal(await p.text('#consult-status'), 'Please fill name, city, valid email, 10-digit phone and your question.');
  }
  assert.deepEqual(p.argsOf('submit_patient_query'), []);
  await p.close();
});

test('a question goes out trimmed, with the phone as digits and the chosen doctor', async () => {
  const p = await consultPage({ submit_patient_query: { value: { success: true, message: 'Sent to Dr. A' }, delay: 300 } });
  await p.page.selectOption('#consult-city', 'Pune');
  await p.page.selectOption('#consult-doctor', '1');
  await fillQuestion(p, { name: ' Meena ', city: ' Pune ', phone: '+91 98765 43210', message: ' Itchy <eyes> ' });
  assert.equal(await p.text('#consult-status'), 'Sending…');
  assert.equal(await p.page.locator('#btn-consult-send').isDisabled(), true);
  await eventually(async () => assert.equal(await p.text('#consult-status'), 'Sent to Dr. A'));

  assert.deepEqual(p.argsOf('submit_patient_query'), [
    { patientName: 'Meena', city: 'Pune', email: 'meena@example.com', phone: '919876543210', message: 'Itchy <eyes>', doctorId: 1 },
  ]);
  const fields = await p.page.evaluate(() =>
    ['cq-name', 'cq-city', 'cq-email', 'cq-phone', 'cq-message', 'cq-doctor-id'].map((id) => document.getElementById(id).value),
  );
  assert.deepEqual(fields, ['', ' Pune ', '', '', '', '1']);
  assert.equal(await p.page.locator('#btn-consult-send').isDisabled(), false);
  await p.close();
});

test('after switching city a question goes out with doctor id 0', async () => {
  const p = await consultPage({ submit_patient_query: { value: { success: true } } });
  await p.page.selectOption('#consult-city', 'Pune');
  await p.page.selectOption('#consult-doctor', '1');
  await p.page.selectOption('#consult-city', 'Goa');
  await fillQuestion(p, { city: 'Goa' });
  await eventually(async () => assert.equal(await p.text('#consult-status'), 'Your question has been sent to the doctor.'));
  assert.equal(p.argsOf('submit_patient_query')[0].doctorId, 0);
  await p.close();
});

test('refusals and failures of a question show in the status line', async () => {
  const cases = [
    [{ value: { success: false, message: 'Doctor unavailable' } }, 'Doctor unavailable'],
    [{ value: { success: false } }, 'Could not send your question.'],
    [{ value: { success: true, message: '' } }, ''],
    [{ error: 'Error:   HTTP 500: down' }, 'HTTP 500: down'],
    [{ error: 'transport failed: Error: x' }, 'transport failed: Error: x'],
  ];
  for (const [answer, status] of cases) {
    const p = await consultPage({ submit_patient_query: answer });
    await fillQuestion(p);
    await p.waitForCommand('submit_patient_query');
    await eventually(async () => assert.equal(await p.text('#consult-status'), status, JSON.stringify(answer)));
    assert.equal(await p.page.locator('#btn-consult-send').isDisabled(), false);
    const kept = await p.page.inputValue('#cq-name');
    assert.equal(kept, answer.value?.success ? '' : 'Meena');
    await p.close();
  }
});

test('the city list shows why it is empty', async () => {
  for (const [answer, choice] of [
    [{ value: { doctors: [], cities: [] } }, 'No doctors yet'],
    [{ value: {} }, 'No doctors yet'],
    [{ error: 'HTTP 404' }, 'Could not load'],
  ]) {
    const p = await started({ fetch_doctors_list: answer });
    assert.deepEqual(await options(p, 'consult-city'), [['', choice]]);
    assert.deepEqual(await options(p, 'consult-doctor'), [['', 'Select a city first']]);
    await p.close();
  }
});
