import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, eventually, hiddenWindowTimers, openPage } from './harness.mjs';
import { startupCommands } from './fixtures.mjs';

after(closeAll);

const T0 = Date.UTC(2031, 4, 6, 9, 0, 0);
const LOADED = T0 + 10_000;

// Records each tone the page starts, through the real audio context.
function recordTones() {
  window.__tones = [];
  const Real = window.AudioContext;
  if (!Real) return;
  window.AudioContext = class extends Real {
    createOscillator() {
      const osc = super.createOscillator();
      const start = osc.start.bind(osc);
      osc.start = (...args) => {
        window.__tones.push({ type: osc.type, freq: osc.frequency.value });
        return start(...args);
      };
      return osc;
    }
  };
}

// Opens the main page on a paused fake clock, so that the page's load is at
// LOADED exactly and every second of its timers is ours to run. The clock is
// paused well ahead of its start, so real time spent loading cannot overtake it.
async function openMain({ init = recordTones } = {}) {
  const p = await openPage('/index.html', { commands: startupCommands() });
  await p.page.clock.install({ time: T0 });
  await p.page.clock.pauseAt(LOADED);
  for (const script of [init].flat()) if (script) await p.page.addInitScript(script);
  await p.page.reload();
  await eventually(async () => assert.equal(await p.text('#reco-next-timer'), '00:00'));
  await p.waitForCommand('fetch_doctors_list');
  return p;
}

const run = (p, seconds) => p.page.clock.runFor(Math.round(seconds * 1000));

// Moves the clock on by `seconds` as one late tick followed by one on time:
// the scheduler keeps to the wall clock, and this is much faster than ticking
// through every second.
async function skip(p, seconds) {
  await p.page.clock.fastForward((seconds - 1) * 1000);
  await run(p, 1);
}

const runnerView = (p) =>
  p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const svg = $('exercise-stage').querySelector('svg');
    return {
      open: !$('exercise-modal').classList.contains('hidden'),
      title: $('exercise-title').textContent,
      phase: $('exercise-phase-label').textContent,
      artistic: $('exercise-phase-label').classList.contains('cv-phase-artistic'),
      stepTitle: $('exercise-step-title').textContent,
      instruction: $('exercise-instruction').textContent,
      timer: $('exercise-timer').textContent,
      offset: $('exercise-progress').style.strokeDashoffset,
      start: !$('btn-ex-start').classList.contains('hidden'),
      pause: $('btn-ex-pause').classList.contains('hidden') ? null : $('btn-ex-pause').textContent,
      close: $('btn-ex-close').textContent,
      eye: svg ? svg.getAttribute('class') : null,
      arrows: [...document.querySelectorAll('#exercise-guide .cv-dir.active')].map((a) => a.className.match(/cv-dir-(\w+)/)[1]),
      pill: $('exercise-motion').textContent,
    };
  });

const gridIds = (p) => p.page.locator('#exercise-grid .cv-ex-card').evaluateAll((cards) => cards.map((c) => c.dataset.id));
const tones = (p) => p.page.evaluate(() => window.__tones.length);
const chipTimes = (p) => p.page.locator('#reco-timeline .cv-reco-chip-in').allTextContents();
const isHidden = (p, id) => p.page.evaluate((x) => document.getElementById(x).classList.contains('hidden'), id);
const activeTab = (p) => p.page.evaluate(() => document.querySelector('.cv-panel.active')?.id);

async function openExercise(p, id) {
  await p.page.click('#tabs [data-tab="exercises"]');
  await p.page.click(`#exercise-grid .cv-ex-start[data-id="${id}"]`);
}

const ALL = [
  'conscious-blink', 'complete-blink', 'rule-20-20-20', 'near-far-focus', 'figure-eight', 'eye-rolling',
  'palming', 'pencil-push', 'horizontal-scan', 'vertical-scan', 'long-break', 'micro-burst',
];

test('the filter chips show each category in table order', async () => {
  const p = await openMain();
  await p.page.click('#tabs [data-tab="exercises"]');
  assert.deepEqual(await gridIds(p), ALL);

  const cases = [
    ['Focus', 'focus', ['near-far-focus', 'pencil-push']],
    ['Blink', 'blink', ['conscious-blink', 'complete-blink', 'micro-burst']],
    ['Breaks', 'break', ['rule-20-20-20', 'long-break']],
    ['Movement', 'movement', ['figure-eight', 'eye-rolling', 'horizontal-scan', 'vertical-scan']],
    ['Relax', 'relaxation', ['palming']],
    ['All', 'all', ALL],
  ];
  for (const [label, filter, ids] of cases) {
    await p.page.click(`.cv-filter-chip[data-filter="${filter}"]`);
    assert.deepEqual(await gridIds(p), ids, label);
    assert.deepEqual(await p.page.locator('.cv-filter-chip.active').allTextContents(), [label]);
  }

  await p.page.click('.cv-filter-chip[data-filter="focus"]');
  const card = p.page.locator('#exercise-grid .cv-ex-card[data-id="near-far-focus"]');
  assert.equal(await card.locator('.cv-ex-cat').textContent(), 'Focus & Convergence');
  assert.equal(await card.locator('h3').textContent(), 'Near–Far Focus Shift');
  assert.equal(await card.locator('.cv-ex-start').textContent(), 'Demo & Run');
  assert.equal(await card.evaluate((c) => c.style.getPropertyValue('--ex-color')), '#3dbf8a');

  // A rebuilt grid still opens the runner, from the card body as well as its button.
  await card.locator('h3').click();
  assert.equal((await runnerView(p)).title, 'Near–Far Focus Shift');
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

test('blink-type and education cards carry their tags and texts', async () => {
  const p = await openMain();
  const blink = await p.page.locator('#blink-type-grid .cv-blink-card').evaluateAll((cards) =>
    cards.map((c) => [c.querySelector('.cv-blink-demo').dataset.id, c.classList.contains('good') ? 'good' : c.classList.contains('warn') ? 'warn' : '', c.querySelector('.cv-blink-tag').textContent]),
  );
  assert.deepEqual(blink, [
    ['complete', 'good', 'Recommended'],
    ['partial', 'warn', 'Avoid pattern'],
    ['conscious', 'good', 'Recommended'],
    ['micro-burst', 'good', 'Recommended'],
    ['screen-stare', 'warn', 'Avoid pattern'],
  ]);

  const edu = p.page.locator('#education-grid .cv-edu-card');
  assert.equal(await edu.count(), 9);
  const first = edu.first();
  assert.equal(await first.locator('h3').textContent(), 'Digital Eye Strain');
  assert.equal(await first.locator('li').count(), 4);
  assert.equal(await first.locator('.cv-edu-tip').textContent(), 'Tip: Use Corvessa reminders and complete blink exercises daily.');
  assert.equal(await first.locator('.cv-edu-tip b').textContent(), 'Tip:');
  assert.match(await edu.nth(7).locator('.cv-edu-tip').textContent(), /^Tip: .+ — Corvessa concept advisor\.$/);
  assert.match(await edu.nth(8).locator('li').first().textContent(), /^Pledge in the Eye Donation tab — synced to \S+$/);
  await p.close();
});

test('the runner opens in its demo phase', async () => {
  const p = await openMain();
  await openExercise(p, 'conscious-blink');
  assert.deepEqual(await runnerView(p), {
    open: true,
    title: 'Conscious Blink Cycle',
    phase: 'Follow Instructions for better Eye Health',
    artistic: true,
    stepTitle: 'How it works',
    instruction: 'Screen users blink 66% less. This exercise restores natural blink rhythm with full lid closure.',
    timer: '4 steps',
    offset: '283',
    start: true,
    pause: null,
    close: 'Close',
    eye: 'cv-eye cv-eye-run',
    arrows: [],
    pill: '• Look Straight Ahead',
  });
  assert.equal(await p.text('#exercise-subtitle'), '10-second guided blink loop');
  await p.close();
});

test('micro-burst runs 3 + 15 + 5 seconds from start to complete', async () => {
  const p = await openMain();
  await openExercise(p, 'micro-burst');
  await p.page.click('#btn-ex-start');

  const seen = [];
  for (let s = 0; s <= 23; s += 1) {
    const v = await runnerView(p);
    seen.push(`${s}:${v.phase}:${v.timer}`);
    if (s < 23) await run(p, 1);
  }
  const expected = [];
  for (let s = 0; s < 3; s += 1) expected.push(`${s}:Step 1 / 3:${3 - s}s`);
  for (let s = 3; s < 18; s += 1) expected.push(`${s}:Step 2 / 3:${18 - s}s`);
  for (let s = 18; s < 23; s += 1) expected.push(`${s}:Step 3 / 3:${23 - s}s`);
  expected.push('23:Complete:✓');
  assert.deepEqual(seen, expected);

  const done = await runnerView(p);
  assert.deepEqual(
    { stepTitle: done.stepTitle, instruction: done.instruction, offset: done.offset, start: done.start, pause: done.pause, close: done.close, eye: done.eye, artistic: done.artistic },
    {
      stepTitle: 'Well done!', instruction: 'Your eyes thank you. Repeat daily for best results.', offset: '0',
      start: false, pause: null, close: 'Finish', eye: 'cv-eye cv-eye-run cv-eyerun-blink', artistic: false,
    },
  );
  // Done means the timer is gone.
  await run(p, 5);
  assert.equal((await runnerView(p)).timer, '✓');
  await p.page.click('#btn-ex-close');
  assert.equal((await runnerView(p)).open, false);
  await p.close();
});

test('a 4 s step fills the ring in quarters and a 60 s step starts at 1:00', async () => {
  const p = await openMain();
  await openExercise(p, 'vertical-scan');
  await p.page.click('#btn-ex-start');
  const offsets = [];
  for (let s = 0; s < 5; s += 1) {
    const v = await runnerView(p);
    offsets.push([v.stepTitle, v.timer, v.offset]);
    await run(p, 1);
  }
  assert.deepEqual(offsets, [
    ['Up', '4s', '283'],
    ['Up', '3s', '212.25'],
    ['Up', '2s', '141.5'],
    ['Up', '1s', '70.75'],
    ['Down', '4s', '283'],
  ]);

  await p.page.click('#btn-ex-close');
  await openExercise(p, 'long-break');
  await p.page.click('#btn-ex-start');
  await run(p, 15);
  assert.deepEqual([(await runnerView(p)).stepTitle, (await runnerView(p)).timer], ['Walk', '1:00']);
  await run(p, 1);
  assert.equal((await runnerView(p)).timer, '59s');
  await p.close();
});

test('the eye and the direction guide follow the step animation', async () => {
  const p = await openMain();
  const cases = [
    // exercise, seconds after start, eye motion class, lit arrows, pill
    ['eye-rolling', 0, 'cv-eyerun-roll', ['up', 'down', 'left', 'right'], '↻ Roll Clockwise'],
    ['eye-rolling', 15, 'cv-eyerun-roll', ['up', 'down', 'left', 'right'], '↺ Roll Anti-clockwise'],
    ['complete-blink', 0, '', [], '• Look Straight Ahead'],
    ['complete-blink', 5, 'cv-eyerun-blink', [], 'Blink Fully 👁'],
    ['horizontal-scan', 0, 'cv-eyerun-scan-x', ['left'], '◀ Look Far Left'],
    ['horizontal-scan', 7, 'cv-eyerun-scan-x', ['right'], 'Look Far Right ▶'],
    ['vertical-scan', 8, 'cv-eyerun-scan-y', ['up', 'down'], '▲ ▼ Up ↔ Down'],
    ['palming', 0, 'cv-eyerun-rest', [], '✋ Rest — Eyes Closed'],
    ['pencil-push', 5, 'cv-eyerun-focus', [], '➘ Move Toward Nose'],
    ['near-far-focus', 10, 'cv-eyerun-focus', [], '◉ ⇄ ⤢ Near ↔ Far'],
    ['figure-eight', 3, 'cv-eyerun-figure', ['up', 'down', 'left', 'right'], '∞ Trace Figure-8'],
  ];
  for (const [id, seconds, motion, arrows, pill] of cases) {
    await openExercise(p, id);
    await p.page.click('#btn-ex-start');
    await run(p, seconds);
    const v = await runnerView(p);
    const name = `${id} at ${seconds}s`;
    assert.equal(v.eye, motion ? 'cv-eye cv-eye-run ' + motion : 'cv-eye cv-eye-run', name);
    assert.deepEqual(v.arrows, arrows, name);
    assert.equal(v.pill, pill, name);
    await p.page.click('#btn-ex-close');
  }
  await p.close();
});

test('pause, stop and a new exercise leave the pause button reading Pause', async () => {
  const p = await openMain();
  await openExercise(p, 'micro-burst');
  await p.page.click('#btn-ex-start');
  await run(p, 1);
  assert.equal((await runnerView(p)).pause, 'Pause');

  await p.page.click('#btn-ex-pause');
  assert.equal((await runnerView(p)).pause, 'Resume');
  await run(p, 5);
  assert.equal((await runnerView(p)).timer, '2s');

  // Resuming waits a full second for the next tick.
  await p.page.click('#btn-ex-pause');
  assert.equal((await runnerView(p)).pause, 'Pause');
  await run(p, 0.999);
  assert.equal((await runnerView(p)).timer, '2s');
  await run(p, 0.001);
  assert.equal((await runnerView(p)).timer, '1s');

  await p.page.click('#btn-ex-pause');
  assert.equal((await runnerView(p)).close, 'Stop');
  await p.page.click('#btn-ex-close');
  assert.equal((await runnerView(p)).open, false);
  await run(p, 10);
  assert.equal((await runnerView(p)).timer, '1s');

  await openExercise(p, 'palming');
  assert.equal((await runnerView(p)).phase, 'Follow Instructions for better Eye Health');
  await p.page.click('#btn-ex-start');
  assert.equal((await runnerView(p)).pause, 'Pause');
  await p.page.click('#btn-ex-pause');
  await run(p, 3);
  assert.deepEqual([(await runnerView(p)).timer, (await runnerView(p)).pause], ['8s', 'Resume']);

  // Stopping mid-run and reopening starts in the demo phase with no ticks left over.
  await p.page.click('#btn-ex-pause');
  await p.page.click('#btn-ex-close');
  await openExercise(p, 'palming');
  await run(p, 3);
  const v = await runnerView(p);
  assert.deepEqual([v.phase, v.timer, v.start], ['Follow Instructions for better Eye Health', '3 steps', true]);
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

// Collects every text the demo label shows from now on.
const watchDemoLabel = (p) =>
  p.page.evaluate(() => {
    window.__labels = [];
    window.__labelWatch?.disconnect();
    const label = document.getElementById('blink-demo-label');
    window.__labelWatch = new MutationObserver(() => window.__labels.push(label.textContent));
    window.__labelWatch.observe(label, { childList: true, characterData: true, subtree: true });
  });

test('the micro-burst blink demo completes 13 s after opening', async () => {
  const p = await openMain();
  await p.page.click('#tabs [data-tab="blink-types"]');
  await p.page.click('.cv-blink-demo[data-id="micro-burst"]');
  assert.equal(await isHidden(p, 'blink-demo-overlay'), false);
  assert.equal(await p.text('#blink-demo-title'), 'Micro Blink Burst');
  assert.equal(await p.page.locator('#blink-demo-stage svg').getAttribute('class'), 'cv-eye cv-eye--micro-burst');

  const timeline = [
    [0, 'Ready'],
    [0.999, 'Ready'],
    [1, 'Rapid complete blinks'],
    [10.999, 'Rapid complete blinks'],
    [11, 'Rest'],
    [12.999, 'Rest'],
    [13, 'Demo complete — practice it in the Exercises tab'],
    [40, 'Demo complete — practice it in the Exercises tab'],
  ];
  let now = 0;
  for (const [at, text] of timeline) {
    await run(p, at - now);
    now = at;
    assert.equal(await p.text('#blink-demo-label'), text, `at ${at}s`);
  }
  await p.close();
});

test('the demo eye paints from its own definitions after the runner has drawn one', async () => {
  const p = await openMain();
  await openExercise(p, 'palming');
  await p.page.click('#btn-ex-close');
  await p.page.click('#tabs [data-tab="blink-types"]');
  await p.page.click('.cv-blink-demo[data-id="partial"]');
  const refs = await p.page.evaluate(() => {
    const svg = document.querySelector('#blink-demo-stage svg');
    return [...svg.querySelectorAll('[fill^="url("], [clip-path^="url("]')].map((el) => {
      const id = (el.getAttribute('fill') || el.getAttribute('clip-path')).slice(5, -1);
      return [id.replace(/-\d+$/, ''), svg.contains(document.getElementById(id))];
    });
  });
  assert.deepEqual(refs, [['cv-eye-clip', true], ['cv-sclera', true], ['cv-iris', true]]);
  await p.close();
});

test('a closed or replaced demo never shows a later label', async () => {
  const p = await openMain();
  await p.page.click('#tabs [data-tab="blink-types"]');

  await p.page.click('.cv-blink-demo[data-id="partial"]');
  await run(p, 2);
  await p.page.click('#btn-blink-demo-close');
  assert.equal(await isHidden(p, 'blink-demo-overlay'), true);
  await p.page.click('.cv-blink-demo[data-id="complete"]');
  assert.equal(await p.text('#blink-demo-label'), 'Open — soft gaze');
  assert.equal(await p.page.locator('#blink-demo-stage svg').getAttribute('class'), 'cv-eye cv-eye--complete');
  await watchDemoLabel(p);
  await run(p, 20);
  assert.deepEqual(await p.page.evaluate(() => window.__labels), [
    'Close — full contact',
    'Open — refreshed',
    'Demo complete — practice it in the Exercises tab',
  ]);

  // Reopening a type mid-sequence starts it over from its first label.
  await p.page.click('#btn-blink-demo-close');
  await p.page.click('.cv-blink-demo[data-id="screen-stare"]');
  await run(p, 5);
  await p.page.click('#btn-blink-demo-close');
  await p.page.click('.cv-blink-demo[data-id="screen-stare"]');
  await watchDemoLabel(p);
  await run(p, 4);
  assert.deepEqual(await p.page.evaluate(() => window.__labels), ['Blink rate drops 66%']);

  await p.page.click('#btn-blink-demo-close');
  await watchDemoLabel(p);
  await run(p, 30);
  assert.deepEqual(await p.page.evaluate(() => window.__labels), []);
  await p.close();
});

test('the first second shows 00:00 everywhere with r5 next and nothing fired', async () => {
  const p = await openMain();
  const next = () =>
    p.page.evaluate(() => ({
      title: document.getElementById('reco-next-title').textContent,
      note: document.getElementById('reco-next-note').textContent,
      icon: document.getElementById('reco-next-icon').textContent,
      timer: document.getElementById('reco-next-timer').textContent,
      color: document.documentElement.style.getPropertyValue('--reco-color'),
      head: document.getElementById('head-duration').textContent,
    }));
  assert.deepEqual(await next(), {
    title: 'Next: Micro Blink Burst',
    note: 'Every 5 min — 15–20 rapid complete blinks to refresh the tear film.',
    icon: '💧',
    timer: '00:00',
    color: '#2196f3',
    head: '00:00:00',
  });
  assert.deepEqual(await chipTimes(p), ['00:00', '00:00', '00:00', '00:00']);
  assert.equal(await p.page.locator('#reco-timeline .due').count(), 0);
  await run(p, 0.999);
  assert.equal(await p.text('#reco-next-timer'), '00:00');
  assert.equal(await tones(p), 0);
  assert.equal(await isHidden(p, 'reco-banner'), true);
  assert.equal(await isHidden(p, 'exercise-modal'), true);

  await run(p, 0.001);
  assert.equal(await p.text('#reco-next-timer'), '04:59');
  assert.equal(await p.text('#head-duration'), '00:00:01');
  assert.deepEqual(await chipTimes(p), ['04:59', '19:59', '59:59', '119:59']);

  const chip = p.page.locator('#reco-timeline .cv-reco-chip').nth(1);
  assert.deepEqual(
    await chip.evaluate((c) => [c.dataset.reco, c.title, c.style.getPropertyValue('--ex-color'), c.querySelector('.cv-reco-chip-time').textContent, c.querySelector('.cv-reco-chip-type').textContent]),
    ['r20', 'Look 20 feet away for 20 seconds and blink fully.', '#4a9fe8', 'Every 20 min', '20-20-20 + Complete Blink'],
  );
  await p.close();
});

test('at 300 s r5 fires and opens the runner on micro-burst', async () => {
  const p = await openMain();
  await p.page.click('#tabs [data-tab="news"]');
  await skip(p, 299);
  assert.equal(await p.text('#reco-next-timer'), '00:01');
  assert.equal(await tones(p), 0);
  assert.equal(await isHidden(p, 'exercise-modal'), true);

  await run(p, 1);
  assert.deepEqual(await p.page.evaluate(() => window.__tones), [{ type: 'sine', freq: 660 }]);
  assert.equal(await activeTab(p), 'tab-home');
  const v = await runnerView(p);
  assert.deepEqual([v.open, v.title, v.phase, v.start], [true, 'Micro Blink Burst', 'Follow Instructions for better Eye Health', true]);
  assert.equal(await isHidden(p, 'reco-banner'), true);

  const r5 = p.page.locator('#reco-timeline [data-reco="r5"]');
  const r5State = () => r5.evaluate((c) => [c.classList.contains('due'), c.querySelector('.cv-reco-chip-in').textContent, c.querySelector('.cv-reco-chip-in').classList.contains('due')]);
  assert.deepEqual(await r5State(), [true, 'DUE', true]);
  await run(p, 59);
  assert.deepEqual(await r5State(), [true, 'DUE', true]);
  await run(p, 1);
  assert.deepEqual(await r5State(), [false, '04:00', false]);
  assert.equal(await tones(p), 1);

  // At 1,200 s r5 and r20 are both due now; the table order picks r5.
  await p.page.click('#btn-ex-close');
  await skip(p, 840);
  assert.equal(await p.text('#reco-next-title'), 'Next: Micro Blink Burst');
  assert.equal(await p.text('#reco-next-timer'), '00:00');
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

test('with an overlay open or auto-start off a due entry shows the banner for 25 s', async () => {
  const setups = [
    ['blink-type demo open', async (p) => {
      await p.page.click('#tabs [data-tab="blink-types"]');
      await p.page.click('.cv-blink-demo[data-id="conscious"]');
    }],
    ['reminder pop-up open', async (p) => {
      assert.equal(await p.emit('blink-reminder', 'popup'), true);
      await eventually(async () => assert.equal(await isHidden(p, 'reminder-modal'), false));
    }],
    ['auto-start unchecked', async (p) => {
      await p.page.uncheck('#auto-recommend');
    }],
  ];
  for (const [name, setup] of setups) {
    const p = await openMain();
    await setup(p);
    await skip(p, 300);
    assert.equal(await tones(p), 1, name);
    assert.equal(await isHidden(p, 'exercise-modal'), true, name);
    assert.equal(await isHidden(p, 'reco-banner'), false, name);
    assert.deepEqual(
      [await p.text('#reco-banner-icon'), await p.text('#reco-banner-title'), await p.text('#reco-banner-note')],
      ['💧', 'Every 5 min: Micro Blink Burst', '15–20 rapid complete blinks to refresh the tear film.'],
      name,
    );
    await run(p, 24.999);
    assert.equal(await isHidden(p, 'reco-banner'), false, name);
    await run(p, 0.001);
    assert.equal(await isHidden(p, 'reco-banner'), true, name);
    await p.close();
  }
});

test('the banner buttons start the entry shown or dismiss it', async () => {
  const p = await openMain();
  await p.page.uncheck('#auto-recommend');
  await skip(p, 300);
  await p.page.click('#btn-reco-banner-dismiss');
  assert.equal(await isHidden(p, 'reco-banner'), true);
  assert.equal(await isHidden(p, 'exercise-modal'), true);

  await skip(p, 900);
  assert.equal(await p.text('#reco-banner-title'), 'Every 20 min: 20-20-20 + Complete Blink');
  await p.page.click('#tabs [data-tab="settings"]');
  await p.page.click('#btn-reco-banner-start');
  assert.equal(await isHidden(p, 'reco-banner'), true);
  assert.equal(await activeTab(p), 'tab-home');
  assert.equal((await runnerView(p)).title, '20-20-20 Break');
  await p.close();
});

test('the timeline chips and Start now open their entries', async () => {
  const p = await openMain();
  await run(p, 10);
  await p.page.click('#reco-timeline [data-reco="r60"] .cv-reco-chip-type');
  assert.equal((await runnerView(p)).title, 'Eye Rolling');
  await p.page.click('#btn-ex-close');
  await p.page.click('#reco-timeline [data-reco="r120"]');
  assert.equal((await runnerView(p)).title, 'Long Screen Break');
  await p.page.click('#btn-ex-close');

  // Start now takes the entry shown as next, due or not.
  await p.page.click('#btn-reco-start');
  assert.equal((await runnerView(p)).title, 'Micro Blink Burst');
  assert.equal(await tones(p), 0);
  await p.close();
});

test('at 3,600 s three entries fire in table order and the banner ends on r60', async () => {
  const p = await openMain();
  await skip(p, 3599);
  // Clear what earlier periods left open so the hour starts with no overlay.
  if (!(await isHidden(p, 'exercise-modal'))) await p.page.click('#btn-ex-close');
  if (!(await isHidden(p, 'reco-banner'))) await p.page.click('#btn-reco-banner-dismiss');
  const before = await tones(p);
  await p.page.evaluate(() => {
    window.__banners = [];
    const title = document.getElementById('reco-banner-title');
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) window.__banners.push(n.textContent);
    }).observe(title, { childList: true });
  });

  await run(p, 1);
  assert.equal((await tones(p)) - before, 3);
  const v = await runnerView(p);
  assert.deepEqual([v.open, v.title, v.phase], [true, 'Micro Blink Burst', 'Follow Instructions for better Eye Health']);
  assert.deepEqual(await p.page.evaluate(() => window.__banners), ['Every 20 min: 20-20-20 + Complete Blink', 'Every 1 hour: Eye Movement']);
  assert.equal(await isHidden(p, 'reco-banner'), false);
  assert.equal(await p.text('#reco-banner-title'), 'Every 1 hour: Eye Movement');
  assert.deepEqual(
    await p.page.locator('#reco-timeline .cv-reco-chip').evaluateAll((cs) => cs.map((c) => c.classList.contains('due'))),
    [true, true, true, false],
  );
  assert.equal(await p.text('#head-duration'), '01:00:00');
  await p.close();
});

test('the On screen chip counts from load with uncapped hours', async () => {
  const p = await openMain();
  await skip(p, 3725);
  assert.equal(await p.text('#head-duration'), '01:02:05');
  await p.page.clock.fastForward((359_998 - 3725) * 1000);
  await run(p, 1);
  assert.equal(await p.text('#head-duration'), '99:59:59');
  await run(p, 1);
  assert.equal(await p.text('#head-duration'), '100:00:00');
  assert.equal(await p.text('#reco-next-timer'), '00:00');
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

test('a wall clock set back before the load reads as the load second', async () => {
  const p = await openMain();
  await run(p, 5);
  await p.page.clock.setSystemTime(T0);
  await run(p, 1);
  assert.equal(await p.text('#head-duration'), '00:00:00');
  assert.deepEqual(await chipTimes(p), ['00:00', '00:00', '00:00', '00:00']);
  await p.close();
});

test('a missing or failing audio facility still lets the entry fire', async () => {
  const setups = [
    function noAudio() {
      window.AudioContext = undefined;
      window.webkitAudioContext = undefined;
    },
    function brokenAudio() {
      window.AudioContext = class {
        constructor() {
          throw new Error('no audio device');
        }
      };
    },
    function failingOscillator() {
      const Real = window.AudioContext;
      window.AudioContext = class extends Real {
        createOscillator() {
          throw new DOMException('blocked', 'NotAllowedError');
        }
      };
    },
  ];
  for (const init of setups) {
    const p = await openMain({ init });
    await skip(p, 300);
    assert.equal((await runnerView(p)).title, 'Micro Blink Burst', init.name);
    assert.deepEqual(p.pageErrors, [], init.name);
    await p.close();
  }
});

// ---- a hidden window ----

const hide = (p, hidden) => p.page.evaluate((h) => window.__cvSetHidden(h), hidden);

const drawn = (p) =>
  p.page.evaluate(() => ({
    head: document.getElementById('head-duration').textContent,
    next: document.getElementById('reco-next-timer').textContent,
    chips: [...document.querySelectorAll('#reco-timeline .cv-reco-chip-in')].map((c) => c.textContent),
    step: document.getElementById('exercise-step-title').textContent,
    timer: document.getElementById('exercise-timer').textContent,
    ring: document.getElementById('exercise-progress').style.strokeDashoffset,
  }));

test('a hidden window draws nothing, its runner keeps real time, and showing it catches up', async () => {
  const p = await openMain({ init: [recordTones, hiddenWindowTimers] });
  await openExercise(p, 'long-break');
  await p.page.click('#btn-ex-start');
  await run(p, 5);
  assert.deepEqual([(await runnerView(p)).stepTitle, (await runnerView(p)).timer], ['Stand up', '10s']);

  await hide(p, true);
  const before = await drawn(p);
  // Timers now come late, one a second at best; 20.5 s later the page has drawn nothing.
  await run(p, 20.5);
  assert.deepEqual(await drawn(p), before);

  // Shown again at 25.5 s from the start: the runner is 10 s into its 60 s walk.
  await hide(p, false);
  const v = await runnerView(p);
  assert.deepEqual([v.phase, v.stepTitle, v.timer], ['Step 2 / 3', 'Walk', '50s']);
  assert.equal(await p.text('#head-duration'), '00:00:25');
  assert.deepEqual(await chipTimes(p), ['04:35', '19:35', '59:35', '119:35']);
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

test('a hidden window fires its recommendation within a second and shows it when shown', async () => {
  const p = await openMain({ init: [recordTones, hiddenWindowTimers] });
  await p.page.click('#tabs [data-tab="news"]');
  await hide(p, true);
  await skip(p, 299);
  let late = null;
  for (let ms = -1000; ms <= 2000 && late === null; ms += 100) {
    if ((await tones(p)) > 0) late = ms;
    else await run(p, 0.1);
  }
  assert.ok(late !== null && late >= 0 && late < 1000, `r5 fired ${late} ms after 300 s`);
  // The runner opened while hidden; it is drawn once the window is shown.
  await hide(p, false);
  const v = await runnerView(p);
  assert.deepEqual([v.open, v.title, v.phase], [true, 'Micro Blink Burst', 'Follow Instructions for better Eye Health']);
  assert.equal(await activeTab(p), 'tab-home');
  assert.equal(await p.page.locator('#reco-timeline [data-reco="r5"] .cv-reco-chip-in').textContent(), 'DUE');
  await p.close();
});

test('a hidden window at rest wakes its page a few times a minute, not every second', async () => {
  const p = await openMain({ init: [recordTones, hiddenWindowTimers] });
  await hide(p, true);
  await run(p, 2);
  await p.page.evaluate(() => {
    window.__armed = 0;
    const arm = window.setTimeout;
    window.setTimeout = (...args) => {
      window.__armed += 1;
      return arm(...args);
    };
  });
  await run(p, 60.5);
  const armed = await p.page.evaluate(() => window.__armed);
  assert.ok(armed <= 20, `${armed} timeouts armed in a hidden minute`);
  // Shown again, the countdowns tick each second at once.
  await hide(p, false);
  assert.equal(await p.text('#head-duration'), '00:01:02');
  await run(p, 1);
  assert.equal(await p.text('#head-duration'), '00:01:03');
  await p.close();
});

test('a shown window at rest changes only the texts that count', async () => {
  const p = await openMain();
  await eventually(async () => assert.equal(await p.text('#consult-city'), 'No doctors yet'));
  await run(p, 2);
  const changed = await p.page.evaluate(() => {
    window.__changed = new Set();
    const name = (node) => {
      const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
      return el.id || el.className || el.tagName;
    };
    new MutationObserver((records) => records.forEach((r) => window.__changed.add(name(r.target)))).observe(document, {
      subtree: true, childList: true, characterData: true, attributes: true,
    });
    return true;
  });
  assert.equal(changed, true);
  await run(p, 3);
  const names = await p.page.evaluate(() => [...window.__changed].sort());
  assert.deepEqual(names, ['cv-reco-chip-in', 'head-duration', 'reco-next-timer']);
  await p.close();
});
