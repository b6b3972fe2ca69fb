// What every part of the main page shares: elements found by id, texts written
// with textContent, and the timers that keep to their moments in a hidden window.

export const byId = (id) => document.getElementById(id);

// Any value from the core or the web service reaches the page as text only.
export const textOf = (value) => (value === undefined || value === null ? '' : String(value));

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Writes a text only when it changes, so a tick that changes nothing repaints nothing.
export function setText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}

// A hidden window shows nothing: timers keep their state and leave the view to
// the next visibilitychange.
export const pageHidden = () => document.visibilityState === 'hidden';

// A timer may fire this much before its moment and still count for it.
export const TIMER_SLACK_MS = 50;

// Calls `tick` at each whole `period` (ms) of `elapsed()` until the returned
// stop function is called. A chain of timeouts aimed at those moments, not an
// interval: WebKit moves a hidden page's timers to its next whole second, which
// stretches a 1 s interval to 2 s, while a timeout aimed at each second still
// comes within a second of it.
export function everyPeriod(period, elapsed, tick) {
  let handle = null;
  let stopped = false;
  const arm = () => {
    const into = elapsed() % period;
    handle = setTimeout(() => {
      tick();
      if (!stopped) arm();
    }, into >= 0 ? period - into : period);
  };
  arm();
  return () => {
    stopped = true;
    clearTimeout(handle);
  };
}

// The core prefixes some failures with "Error:"; the user sees only the reason.
export const withoutErrorPrefix = (failure) => textOf(failure).replace(/^Error:\s*/, '');

export const digitsOnly = (text) => text.replace(/[^0-9]/g, '');
