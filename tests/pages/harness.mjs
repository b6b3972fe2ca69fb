// Page test harness: serves pages/ over loopback HTTP, opens a page in Debian's
// Chromium and stands in for the shell on the page's internal channel (cvipc).
// See README.md in this folder for the API.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
// The pages as the program embeds them: a build's copy of pages/ with the
// bundled script (make pages gives its build's). CORVESSA_PAGES_ROOT also lets
// a check run the tests against a changed copy.
export const PAGES_ROOT = resolve(process.env.CORVESSA_PAGES_ROOT || resolve(here, '../../build/pages'));
// The global bridge client that the shell installs in every page at document start.
export const SHELL_BRIDGE = resolve(here, '../../src/shell/bridge.js');

const CHROMIUM = process.env.CORVESSA_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
};

let server = null;
let serverUrl = null;
let browser = null;
const openPages = new Set();

async function startServer() {
  if (serverUrl) return serverUrl;
  server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let path = decodeURIComponent(url.pathname);
      if (path === '/') path = '/index.html';
      const file = normalize(join(PAGES_ROOT, path));
      if (!file.startsWith(PAGES_ROOT + sep)) {
        res.writeHead(403).end();
        return;
      }
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': CONTENT_TYPES[extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  serverUrl = `http://127.0.0.1:${server.address().port}`;
  return serverUrl;
}

async function startBrowser() {
  if (!browser) {
    // Playwright gives every launch a fresh temporary profile directory.
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  }
  return browser;
}

// Installed in the page before any of its scripts: the WebKit message handler
// that the shell would provide. Every message goes to the test process.
function fakeShellInPage() {
  const deliver = (detail) => window.dispatchEvent(new CustomEvent('cvipc', { detail }));
  window.__cvHarness = { deliver };
  window.webkit = {
    messageHandlers: {
      cvipc: {
        postMessage(text) {
          window.__cvHarnessCall(String(text)).then((reply) => {
            if (reply) deliver(reply);
          });
        },
      },
    },
  };
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/**
 * An init script (for page.addInitScript, after the fake clock) that lets a
 * test hide the window as WebKit does: window.__cvSetHidden(true) makes
 * document.visibilityState "hidden" and fires visibilitychange; while hidden,
 * every timer fires at the first whole second (plus 300 ms) strictly after its
 * moment, and an interval is armed again from each fire, so a 1 s interval
 * fires every 2 s, as in a hidden WebKit view.
 */
export function hiddenWindowTimers() {
  let hidden = false;
  const state = { configurable: true, get: () => (hidden ? 'hidden' : 'visible') };
  Object.defineProperty(Document.prototype, 'visibilityState', state);
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  const PHASE = 300;
  const throttled = (delay) => {
    if (!hidden) return delay;
    const due = Date.now() + Math.max(0, Number(delay) || 0) - PHASE;
    return due - (due % 1000) + 1000 + PHASE - Date.now();
  };
  const realTimeout = window.setTimeout;
  const realClear = window.clearTimeout;
  window.setTimeout = (fn, delay, ...args) => realTimeout(fn, throttled(delay), ...args);
  const intervals = new Map();
  let nextInterval = 1_000_000;
  window.setInterval = (fn, delay, ...args) => {
    const id = nextInterval++;
    const arm = () => intervals.set(id, realTimeout(() => { arm(); fn(...args); }, throttled(delay)));
    arm();
    return id;
  };
  window.clearInterval = (id) => {
    realClear(intervals.get(id));
    intervals.delete(id);
  };
  window.__cvSetHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

/**
 * Opens `path` (under pages/) in a fresh browser context.
 * options.commands: { name: answer }, answer = { value } | { error } with an
 *   optional `delay` (ms, real time), or a function (args, callNumber) giving
 *   such an answer (may be async).
 * options.ops: overrides for shell operations, same answer forms.
 * options.clock: true, or { time } (ms since the epoch), to install the fake
 *   clock, paused, before the page loads; move it with page.clock.runFor().
 * options.viewport: { width, height }.
 * options.bridge: whether the shell's bridge client goes in at document start
 *   over the fake channel, as the shell puts it in every page; default true,
 *   except for the clock page, whose tests install a bridge of their choice.
 */
export async function openPage(path = '/index.html', options = {}) {
  const base = await startServer();
  const b = await startBrowser();
  const context = await b.newContext({ viewport: options.viewport ?? { width: 1280, height: 720 } });

  const commands = new Map(Object.entries(options.commands ?? {}));
  const ops = new Map(Object.entries(options.ops ?? {}));
  const log = [];
  const listeners = new Map(); // event name -> Set of listener ids
  let nextListener = 1;
  const dialogs = [];
  const consoleMessages = [];
  const pageErrors = [];

  const builtinOp = (op, args) => {
    switch (op) {
      case 'event.listen': {
        const id = nextListener++;
        if (!listeners.has(args?.event)) listeners.set(args?.event, new Set());
        listeners.get(args?.event).add(id);
        return { value: id };
      }
      case 'event.unlisten':
        listeners.get(args?.event)?.delete(args?.listener);
        return { value: null };
      case 'event.emit':
        queueMicrotask(() => emit(args?.event, args?.payload));
        return { value: null };
      case 'window.start_dragging':
      case 'window.toggle_maximize':
        return { value: null };
      default:
        return { error: `operation ${op} is not permitted` };
    }
  };

  const answerOf = async (given, args, callNumber) => {
    let answer = typeof given === 'function' ? await given(args, callNumber) : given;
    if (answer === undefined) answer = { value: null };
    if (answer.delay) await sleep(answer.delay);
    return answer;
  };

  await context.exposeBinding('__cvHarnessCall', async (_source, text) => {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return null;
    }
    const isOp = typeof msg.op === 'string';
    const name = isOp ? msg.op : msg.cmd;
    const entry = isOp ? { op: name, args: msg.args } : { cmd: name, args: msg.args };
    log.push(entry);
    const callNumber = log.filter((e) => (isOp ? e.op : e.cmd) === name).length;

    let answer;
    if (isOp) {
      answer = ops.has(name) ? await answerOf(ops.get(name), msg.args, callNumber) : builtinOp(name, msg.args);
    } else if (commands.has(name)) {
      answer = await answerOf(commands.get(name), msg.args, callNumber);
    } else {
      answer = { error: `command ${name} not found` };
    }
    entry.answered = true;
    if ('error' in answer) return { kind: 'reply', id: msg.id, ok: false, value: answer.error };
    return { kind: 'reply', id: msg.id, ok: true, value: answer.value ?? null };
  });
  await context.addInitScript(fakeShellInPage);
  if (options.bridge ?? path !== '/clock.html') await context.addInitScript({ path: SHELL_BRIDGE });

  // A missing element should fail a test in seconds, not in half a minute.
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  page.on('console', (m) => consoleMessages.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => pageErrors.push(String(e)));

  if (options.clock) {
    // Paused from the start, so that only the test moves the page's time.
    const start = options.clock === true ? Date.parse('2025-01-06T09:00:00Z') : options.clock.time;
    // The installed clock runs until paused; starting it a minute early keeps
    // the pause in its future however slow the machine is.
    await page.clock.install({ time: start - 60000 });
    await page.clock.pauseAt(start);
  }

  async function emit(name, payload) {
    if (!listeners.get(name)?.size) return false;
    await page.evaluate(([event, p]) => window.__cvHarness.deliver({ kind: 'event', event, payload: p }), [name, payload]);
    return true;
  }

  const handle = {
    page,
    context,
    url: base + path,
    /** Every call in arrival order: { cmd, args } or { op, args }. */
    calls: () => log.map(({ answered, ...rest }) => structuredClone(rest)),
    /** Names of the commands called, in order (shell operations left out). */
    commandNames: () => log.filter((e) => e.cmd !== undefined).map((e) => e.cmd),
    /** Arguments of every call of one command, in order. */
    argsOf: (name) => log.filter((e) => e.cmd === name).map((e) => structuredClone(e.args)),
    setCommand: (name, answer) => commands.set(name, answer),
    /** Delivers an event like the shell: only when the page listens to it. */
    emit,
    listening: (name) => (listeners.get(name)?.size ?? 0) > 0,
    dialogs,
    consoleMessages,
    pageErrors,
    /** Resolves once `name` has been called (and answered) `count` times. */
    waitForCommand: (name, count = 1, timeout = 10000) =>
      eventually(() => {
        const n = log.filter((e) => e.cmd === name && e.answered).length;
        if (n < count) throw new Error(`${name} answered ${n} of ${count} times`);
      }, timeout),
    text: (selector) => page.locator(selector).textContent(),
    close: async () => {
      openPages.delete(handle);
      await context.close();
    },
  };
  openPages.add(handle);

  await page.goto(base + path);
  return handle;
}

/** Retries `check` (which throws while unmet) until it passes or time runs out. */
export async function eventually(check, timeout = 5000, interval = 20) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > end) throw err;
      await sleep(interval);
    }
  }
}

/** Closes every page, the browser and the server; call from an after() hook. */
export async function closeAll() {
  for (const h of [...openPages]) await h.close().catch(() => {});
  if (browser) await browser.close().catch(() => {});
  browser = null;
  if (server) await new Promise((ok) => server.close(ok));
  server = null;
  serverUrl = null;
}
