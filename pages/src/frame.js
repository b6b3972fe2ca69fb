// The frame: tabs, overlays and the reminder pop-up with its lock ring.

import { byId } from './common.js';

export function switchTab(name) {
  for (const button of document.querySelectorAll('#tabs [data-tab]')) {
    button.classList.toggle('active', button.dataset.tab === name);
  }
  for (const panel of document.querySelectorAll('.cv-panel')) {
    panel.classList.toggle('active', panel.id === 'tab-' + name);
  }
}

export function showOverlay(id) {
  byId(id)?.classList.remove('hidden');
}

export function hideOverlay(id) {
  byId(id)?.classList.add('hidden');
}

const LOCK_SECONDS = 5;
const RING_LENGTH = 2 * Math.PI * 28;
let lockTimer = null;

export function openReminderPopup() {
  if (lockTimer !== null) {
    clearInterval(lockTimer);
    lockTimer = null;
  }
  showOverlay('reminder-modal');

  const ring = byId('reminder-lock');
  const progress = byId('reminder-lock-fg');
  const count = byId('reminder-lock-count');
  const button = byId('btn-reminder-ok');
  let remaining = LOCK_SECONDS;

  progress.style.strokeDasharray = String(RING_LENGTH);
  progress.style.strokeDashoffset = '0';
  ring.classList.remove('hidden');
  button.disabled = true;
  button.textContent = 'Close in ' + remaining;
  count.textContent = String(remaining);

  lockTimer = setInterval(() => {
    remaining -= 1;
    progress.style.strokeDashoffset = String((RING_LENGTH * (LOCK_SECONDS - remaining)) / LOCK_SECONDS);
    if (remaining <= 0) {
      clearInterval(lockTimer);
      lockTimer = null;
      ring.classList.add('hidden');
      button.disabled = false;
      button.textContent = 'Got it';
    } else {
      count.textContent = String(remaining);
      button.textContent = 'Close in ' + remaining;
    }
  }, 1000);
}
