import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { closeAll, eventually, openPage } from './harness.mjs';

after(closeAll);

const C = 2 * Math.PI * 88;

// A test copy of the global bridge object that the shell installs at document
// start (src/shell/BRIDGE.md), running over the harness's fake channel.
function testBridge() {
  if (window.__CORVESSA__) return;
  let next = 1;
  const pending = new Map();
  const handlers = new Map();
  const post = (msg) => window.webkit.messageHandlers.cvipc.postMessage(JSON.stringify(msg));
  const call = (key, name, args) =>
    new Promise((resolve, reject) => {
      const id = 'b' + next++;
      pending.set(id, { resolve, reject });
      post({ id, [key]: name, args });
    });
  window.addEventListener('cvipc', (e) => {
    const d = e.detail || {};
    if (d.kind === 'reply' && pending.has(d.id)) {
      const p = pending.get(d.id);
      pending.delete(d.id);
      if (d.ok) p.resolve(d.value);
      else p.reject(String(d.value));
    } else if (d.kind === 'event') {
      for (const [id, h] of handlers.get(d.event) || []) h({ event: d.event, id, payload: d.payload });
    }
  });
  window.__CORVESSA__ = {
    invoke: (cmd, args = {}) => call('cmd', cmd, args),
    listen: async (event, handler) => {
      const id = await call('op', 'event.listen', { event });
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      return async () => {
        handlers.get(event).delete(id);
        await call('op', 'event.unlisten', { event, listener: id });
      };
    },
  };
  const isHandle = (target) =>
    target instanceof Element &&
    target.closest('[data-cv-drag-region]') &&
    !target.closest('button, input, select, textarea, a');
  window.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.detail < 2 && isHandle(e.target)) call('op', 'window.start_dragging', {}).catch(() => {});
  });
  window.addEventListener('dblclick', (e) => {
    if (isHandle(e.target)) call('op', 'window.toggle_maximize', {}).catch(() => {});
  });
}

// Every case runs on the test copy and on the shell's own bridge script.
const SHELL_BRIDGE = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/shell/bridge.js');
const BRIDGES = [
  ['test bridge', testBridge],
  ['shell bridge', { path: SHELL_BRIDGE }],
];

// The harness opens the page at once; the bridge goes in before a reload so
// that the clock page sees it from its first script on.
function bridgeTest(name, body) {
  for (const [bridgeName, bridge] of BRIDGES) {
    test(`${name} (${bridgeName})`, () =>
      body(async (commands) => {
        const p = await openPage('/clock.html', { commands });
        await p.page.addInitScript(bridge);
        await p.page.reload();
        return p;
      }));
  }
}

const face = (p) =>
  p.page.evaluate(() => ({
    count: document.getElementById('count').textContent,
    lbl: document.getElementById('lbl').textContent,
    screen: document.getElementById('screen').textContent,
    dasharray: parseFloat(document.getElementById('ring').style.strokeDasharray),
    offset: parseFloat(document.getElementById('ring').style.strokeDashoffset),
  }));

const near = (actual, expected) => assert.ok(Math.abs(actual - expected) < 0.01, `${actual} is not ${expected}`);

bridgeTest('the first snapshot draws the countdown, label, ring and screen time', async (openClock) => {
  const p = await openClock({
    get_countdown: { value: { remaining: 600, interval_min: 20, paused: false, screen_secs: 3725 } },
  });
  await eventually(async () => assert.equal((await face(p)).count, '10:00'));
  const f = await face(p);
  assert.equal(f.lbl, 'to next blink');
  assert.equal(f.screen, '01:02:05');
  near(f.dasharray, C);
  near(f.offset, C / 2);
  assert.equal(await p.page.title(), 'Corvessa Clock');
  assert.equal(await p.page.locator('html').getAttribute('lang'), 'en');
  assert.deepEqual(p.argsOf('get_countdown'), [{}]);
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

bridgeTest('countdown updates redraw the face case by case', async (openClock) => {
  const p = await openClock({ get_countdown: { error: 'not ready' } });
  await eventually(() => assert.ok(p.listening('countdown-update')));

  // Each case follows the one before it: the interval and the screen time
  // carry over when a snapshot does not bring them.
  const cases = [
    { name: 'no interval yet uses 20 minutes', payload: { remaining: 600 }, count: '10:00', frac: 0.5, screen: '00:00:00' },
    { name: 'paused', payload: { remaining: 90, interval_min: 3, paused: true, screen_secs: 59 }, count: '01:30', frac: 0.5, lbl: 'paused', screen: '00:00:59' },
    { name: 'interval 0 keeps 3 minutes', payload: { remaining: 45, interval_min: 0, screen_secs: null }, count: '00:45', frac: 0.25, screen: '00:00:59' },
    { name: 'more than the interval is a full ring', payload: { remaining: 3600, interval_min: 10 }, count: '60:00', frac: 1 },
    { name: 'negative is empty', payload: { remaining: -5, interval_min: 10, screen_secs: -3 }, count: '00:00', frac: 0, screen: '00:00:00' },
    { name: 'not numbers are 0', payload: { remaining: 'soon', screen_secs: 'x' }, count: '00:00', frac: 0, screen: '00:00:00' },
    { name: 'hours in the screen time', payload: { remaining: 61.7, screen_secs: 360000 }, count: '01:01', frac: 61.7 / 600, screen: '100:00:00' },
    { name: 'missing payload', payload: undefined, count: '00:00', frac: 0, screen: '100:00:00' },
  ];
  for (const c of cases) {
    await p.emit('countdown-update', c.payload);
    const f = await face(p);
    assert.equal(f.count, c.count, c.name);
    assert.equal(f.lbl, c.lbl ?? 'to next blink', c.name);
    if (c.screen) assert.equal(f.screen, c.screen, c.name);
    assert.ok(Math.abs(f.offset - C * (1 - c.frac)) < 0.01, `${c.name}: offset ${f.offset}`);
  }
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

// The ring's transition, paused and sampled along its 0.9 s: no timing of
// the machine enters, only the positions that the page asks the engine for.
async function ringPath(p) {
  return p.page.evaluate(() => {
    const ring = document.getElementById('ring');
    const moving = ring.getAnimations();
    const offset = () => parseFloat(getComputedStyle(ring).strokeDashoffset);
    if (moving.length === 0) return { animated: false, end: offset() };
    const [transition] = moving;
    transition.pause();
    const duration = transition.effect.getComputedTiming().duration;
    const samples = [];
    for (let t = 0; t <= duration; t += duration / 90) {
      transition.currentTime = t;
      samples.push([t / duration, offset()]);
    }
    transition.finish();
    return { animated: true, duration, samples, end: offset() };
  });
}

bridgeTest('the ring eases each visible step linearly over 0.9 s, a pixel at a time', async (openClock) => {
  const p = await openClock({ get_countdown: { error: 'not ready' } });
  await eventually(() => assert.ok(p.listening('countdown-update')));
  const cases = [
    // From the full ring: one minute moves the end 9.2 px a second.
    { name: '1 minute, a tick', from: { remaining: 60, interval_min: 1 }, to: { remaining: 59 }, steps: 10 },
    { name: '1 minute, paused', from: { remaining: 59, interval_min: 1 }, to: { remaining: 59, paused: true }, steps: 0 },
    // 0.46 px a second at 20 minutes: drawn at once, with no frames between.
    { name: '20 minutes, a tick', from: { remaining: 1200, interval_min: 20 }, to: { remaining: 1199 }, steps: 0 },
    { name: 'a new cycle refills the ring', from: { remaining: 0, interval_min: 20 }, to: { remaining: 1200 }, steps: 54 },
  ];
  for (const c of cases) {
    await p.emit('countdown-update', c.from);
    await ringPath(p); // the step to the starting place, done at once
    const start = (await face(p)).offset;
    await p.emit('countdown-update', c.to);
    const target = (await face(p)).offset;
    const path = await ringPath(p);
    near(path.end, target);
    if (c.steps === 0) {
      assert.equal(path.animated, false, `${c.name}: no transition for a sub-pixel step`);
      continue;
    }
    assert.equal(path.duration, 900, c.name);
    const positions = path.samples.map(([, offset]) => offset);
    const pixel = Math.abs(target - start) / c.steps;
    for (const [share, offset] of path.samples) {
      // Never further than one step from the straight line, never backwards.
      const linear = start + (target - start) * share;
      assert.ok(Math.abs(offset - linear) <= pixel + 0.01, `${c.name}: ${offset} at ${share}`);
    }
    for (let i = 1; i < positions.length; i++)
      assert.ok((positions[i] - positions[i - 1]) * Math.sign(target - start) >= -1e-9, `${c.name}: backwards at ${i}`);
    assert.equal(new Set(positions.map((v) => v.toFixed(3))).size, c.steps + 1, `${c.name}: distinct places`);
    assert.ok(pixel <= 1.01 || c.steps === 54, `${c.name}: steps of ${pixel} px`);
  }
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

bridgeTest('with no core answering the face keeps its initial look', async (openClock) => {
  for (const commands of [{}, { get_countdown: () => new Promise(() => {}) }]) {
    const p = await openClock(commands);
    await eventually(() => assert.ok(p.calls().some((c) => c.cmd === 'get_countdown')));
    const f = await face(p);
    assert.deepEqual(
      { count: f.count, lbl: f.lbl, screen: f.screen, offset: f.offset },
      { count: '--:--', lbl: 'to next blink', screen: '00:00:00', offset: 0 },
    );
    near(f.dasharray, C);
    assert.deepEqual(p.pageErrors, []);
    await p.close();
  }
});

bridgeTest('Open and the close button call the core and ignore failures', async (openClock) => {
  const p = await openClock({
    get_countdown: { value: { remaining: 1, interval_min: 1, paused: false, screen_secs: 1 } },
    show_main_window: { error: 'window main not found' },
    close_clock: { error: 'window clock not found' },
  });
  await eventually(async () => assert.equal((await face(p)).count, '00:01'));
  assert.equal(await p.page.locator('#open').getAttribute('title'), 'Open Corvessa');
  assert.equal(await p.page.locator('#close').getAttribute('title'), 'Close clock');
  await p.page.click('#open');
  await p.waitForCommand('show_main_window');
  await p.page.click('#close');
  await p.waitForCommand('close_clock');
  assert.deepEqual(p.argsOf('show_main_window'), [{}]);
  assert.deepEqual(p.argsOf('close_clock'), [{}]);
  assert.deepEqual(p.pageErrors, []);
  assert.equal((await face(p)).count, '00:01');
  await p.close();
});

bridgeTest('pressing the face drags the window, pressing a button does not', async (openClock) => {
  const p = await openClock({ get_countdown: { error: 'x' }, show_main_window: { value: null } });
  const ops = () => p.calls().filter((c) => c.op && c.op.startsWith('window.')).map((c) => c.op);
  assert.equal(await p.page.locator('[data-cv-drag-region]').count(), 1);
  assert.equal(await p.page.locator('.wrap[data-cv-drag-region]').count(), 1);

  // The countdown text sits over the ring; the press must reach the face.
  const [x, y] = await centre(p, '#count');
  assert.equal(await p.page.evaluate(([px, py]) => document.elementFromPoint(px, py).className, [x, y]), 'wrap');
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  await p.page.mouse.up();
  await eventually(() => assert.deepEqual(ops(), ['window.start_dragging']));
  await p.page.click('#open');
  await p.waitForCommand('show_main_window');
  assert.deepEqual(ops(), ['window.start_dragging']);
  await p.page.mouse.dblclick(...(await centre(p, '#lbl')));
  await eventually(() => assert.deepEqual(ops(), ['window.start_dragging', 'window.start_dragging', 'window.toggle_maximize']));
  await p.close();
});

async function centre(p, selector) {
  const box = await p.page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

test('without a bridge object the face keeps its initial look', async () => {
  const p = await openPage('/clock.html');
  const f = await face(p);
  assert.deepEqual([f.count, f.lbl, f.screen, f.offset], ['--:--', 'to next blink', '00:00:00', 0]);
  await p.page.click('#open');
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});
