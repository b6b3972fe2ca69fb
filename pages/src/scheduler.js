// The recommendation scheduler: the countdowns to each entry of the schedule,
// the due tone, the banner and the start of a due exercise.

import { byId, element, pageHidden, setText } from './common.js';
import { findExercise } from './catalogue.js';
import { recommendationSchedule } from './data.js';
import { switchTab } from './frame.js';
import { openExerciseRunner } from './runner.js';

const pageLoadedAt = Date.now();

const firedPeriods = {};
const dueUntil = {};
let nextRecommendation = recommendationSchedule[0];

// A wall clock set back below the load time counts as the load second rather
// than as negative time, which would print as nonsense in the header.
function secondsSinceLoad() {
  return Math.max(0, Math.floor((Date.now() - pageLoadedAt) / 1000));
}

function secondsUntilDue(everyMin, t = secondsSinceLoad()) {
  const period = everyMin * 60;
  const left = period - (t % period);
  return left < period ? left : 0;
}

const pad2 = (n) => String(n).padStart(2, '0');
const formatMinSec = (seconds) => pad2(Math.floor(seconds / 60)) + ':' + pad2(seconds % 60);
const formatHms = (seconds) =>
  pad2(Math.floor(seconds / 3600)) + ':' + pad2(Math.floor((seconds % 3600) / 60)) + ':' + pad2(seconds % 60);

function autoStartEnabled() {
  const box = byId('auto-recommend');
  return box ? box.checked : true;
}

function overlayOpen() {
  return [...document.querySelectorAll('.cv-modal')].some((el) => !el.classList.contains('hidden'));
}

function playDueTone() {
  try {
    const AudioCtx = window.AudioContext || window.webkitAudioContext;
    if (!AudioCtx) return;
    const ctx = new AudioCtx();
    const oscillator = ctx.createOscillator();
    const gain = ctx.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.value = 660;
    oscillator.connect(gain);
    gain.connect(ctx.destination);
    const t0 = ctx.currentTime;
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.exponentialRampToValueAtTime(0.2, t0 + 0.05);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.5);
    oscillator.start();
    oscillator.stop(t0 + 0.55);
    // A context left open would pile up over a long run, one per tone.
    setTimeout(() => {
      try {
        ctx.close().catch(() => {});
      } catch {
        // nothing to report
      }
    }, 1000);
  } catch {
    // The tone is a courtesy; a page without working audio stays silent.
  }
}

function startRecommendation(entry) {
  const exercise = entry ? findExercise(entry.exerciseId) : null;
  if (!exercise) return;
  switchTab('home');
  openExerciseRunner(exercise);
}

function showRecommendationBanner(entry) {
  byId('reco-banner-icon').textContent = entry.icon;
  byId('reco-banner-title').textContent = entry.timeframe + ': ' + entry.blinkType;
  byId('reco-banner-note').textContent = entry.note;
  const banner = byId('reco-banner');
  banner.classList.remove('hidden');
  byId('btn-reco-banner-start').onclick = () => {
    banner.classList.add('hidden');
    startRecommendation(entry);
  };
  byId('btn-reco-banner-dismiss').onclick = () => banner.classList.add('hidden');
  setTimeout(() => banner.classList.add('hidden'), 25000);
}

function fireRecommendation(entry) {
  dueUntil[entry.id] = secondsSinceLoad() + 60;
  playDueTone();
  if (autoStartEnabled() && !overlayOpen()) startRecommendation(entry);
  else showRecommendationBanner(entry);
}

function recoChip(entry) {
  const chip = element('button', 'cv-reco-chip');
  chip.type = 'button';
  chip.dataset.reco = entry.id;
  chip.style.setProperty('--ex-color', entry.color);
  chip.title = entry.note;
  chip.append(
    element('span', 'cv-reco-chip-icon', entry.icon),
    element('span', 'cv-reco-chip-time', entry.timeframe),
    element('span', 'cv-reco-chip-type', entry.blinkType),
    element('span', 'cv-reco-chip-in'),
  );
  return chip;
}

// The chips are made once and then only their countdowns and due marks change:
// rebuilding them every second would lay out and repaint the whole strip.
function renderRecoTimeline(t = secondsSinceLoad()) {
  const timeline = byId('reco-timeline');
  if (!timeline) return;
  if (timeline.children.length !== recommendationSchedule.length) {
    timeline.replaceChildren(...recommendationSchedule.map(recoChip));
  }
  recommendationSchedule.forEach((entry, index) => {
    const chip = timeline.children[index];
    const due = dueUntil[entry.id] !== undefined && dueUntil[entry.id] > t;
    const countdown = chip.lastElementChild;
    chip.classList.toggle('due', due);
    countdown.classList.toggle('due', due);
    setText(countdown, due ? 'DUE' : formatMinSec(secondsUntilDue(entry.everyMin, t)));
  });
}

// The entry due soonest at second t; on a tie the earlier one in the table.
function nextDue(t) {
  let best = null;
  let bestLeft = Infinity;
  for (const entry of recommendationSchedule) {
    const left = secondsUntilDue(entry.everyMin, t);
    if (left < bestLeft) {
      bestLeft = left;
      best = entry;
    }
  }
  return { entry: best, left: bestLeft };
}

export function renderRecommendations(t = secondsSinceLoad()) {
  const { entry, left } = nextDue(t);
  setText(byId('head-duration'), formatHms(t));
  setText(byId('reco-next-title'), 'Next: ' + entry.blinkType);
  setText(byId('reco-next-note'), entry.timeframe + ' — ' + entry.note);
  setText(byId('reco-next-icon'), entry.icon);
  setText(byId('reco-next-timer'), formatMinSec(left));
  const root = document.documentElement.style;
  if (root.getPropertyValue('--reco-color') !== entry.color) root.setProperty('--reco-color', entry.color);
  renderRecoTimeline(t);
}

// Due entries fire whether the window is shown or not; only a shown one is drawn.
function recoTick() {
  const t = secondsSinceLoad();
  for (const entry of recommendationSchedule) {
    const periods = Math.floor(t / (entry.everyMin * 60));
    if (periods > (firedPeriods[entry.id] || 0)) {
      firedPeriods[entry.id] = periods;
      fireRecommendation(entry);
    }
  }
  nextRecommendation = nextDue(t).entry;
  if (!pageHidden()) renderRecommendations(t);
}

// A hidden window draws no countdowns, so its page wakes only when an entry
// falls due, or after RECO_HIDDEN_WAKE_MS at the latest: a timeout counts
// monotonic time, and the wall clock may have jumped (a suspend) meanwhile.
const RECO_HIDDEN_WAKE_MS = 10000;

function msUntilNextDue(elapsedMs) {
  let soonest = Infinity;
  for (const entry of recommendationSchedule) {
    const periodMs = entry.everyMin * 60 * 1000;
    soonest = Math.min(soonest, ((firedPeriods[entry.id] || 0) + 1) * periodMs - elapsedMs);
  }
  return soonest;
}

export function startRecommendationScheduler() {
  for (const entry of recommendationSchedule) firedPeriods[entry.id] = 0;
  recoTick();
  let handle = null;
  const arm = () => {
    clearTimeout(handle);
    const elapsedMs = Date.now() - pageLoadedAt;
    const nextSecond = 1000 - (((elapsedMs % 1000) + 1000) % 1000);
    const wait = pageHidden()
      ? Math.min(RECO_HIDDEN_WAKE_MS, Math.max(nextSecond, msUntilNextDue(elapsedMs)))
      : nextSecond;
    handle = setTimeout(() => {
      recoTick();
      arm();
    }, wait);
  };
  arm();
  document.addEventListener('visibilitychange', arm);
}

export function bindRecoTimeline() {
  const timeline = byId('reco-timeline');
  timeline?.addEventListener('click', (event) => {
    const chip = event.target.closest('[data-reco]');
    if (!chip || !timeline.contains(chip)) return;
    startRecommendation(recommendationSchedule.find((entry) => entry.id === chip.dataset.reco));
  });
}

export function bindRecoStartNow() {
  byId('btn-reco-start')?.addEventListener('click', () => startRecommendation(nextRecommendation));
}
