// The catalogue tabs: the exercise, education and blink-type grids, the
// exercise filter and the blink-type demo.

import { byId, element } from './common.js';
import { blinkTypeCatalogue, categoryLabels, educationCatalogue, exerciseCatalogue } from './data.js';
import { hideOverlay, showOverlay } from './frame.js';
import { eyeSvgMarkup, openExerciseRunner } from './runner.js';

export function findExercise(id) {
  return exerciseCatalogue.find((exercise) => exercise.id === id) || null;
}

function makeButton(className, text, id) {
  const button = element('button', className, text);
  button.type = 'button';
  if (id !== undefined) button.dataset.id = id;
  return button;
}

// ---- catalogue grids ----

function exerciseCard(exercise) {
  const card = element('article', 'cv-ex-card');
  card.dataset.id = exercise.id;
  card.style.setProperty('--ex-color', exercise.color);
  const text = element('div');
  text.append(
    element('span', 'cv-ex-cat', categoryLabels[exercise.category]),
    element('h3', '', exercise.title),
    element('p', '', exercise.subtitle),
  );
  card.append(
    element('div', 'cv-ex-icon', exercise.icon),
    text,
    makeButton('cv-btn cv-btn-primary cv-ex-start', 'Demo & Run', exercise.id),
  );
  card.addEventListener('click', (event) => {
    const source = event.target.closest('[data-id]');
    const found = source ? findExercise(source.dataset.id) : null;
    if (found) openExerciseRunner(found);
  });
  return card;
}

export function renderExerciseGrid(filter = 'all') {
  const grid = byId('exercise-grid');
  if (!grid) return;
  const shown = exerciseCatalogue.filter((exercise) => filter === 'all' || exercise.category === filter);
  grid.replaceChildren(...shown.map(exerciseCard));
}

function educationCard(card) {
  const el = element('article', 'cv-edu-card');
  el.style.setProperty('--ex-color', card.color);
  const head = element('div', 'cv-edu-head');
  head.append(element('span', 'cv-ex-icon', card.icon), element('h3', '', card.title));
  const list = element('ul');
  list.append(...card.points.map((point) => element('li', '', point)));
  const tip = element('p', 'cv-edu-tip');
  tip.append(element('b', '', 'Tip:'), ' ' + card.tip);
  el.append(head, element('p', 'cv-edu-summary', card.summary), list, tip);
  return el;
}

export function renderEducationGrid() {
  byId('education-grid')?.replaceChildren(...educationCatalogue.map(educationCard));
}

function blinkTypeCard(type) {
  const card = element('article', 'cv-blink-card ' + (type.good ? 'good' : 'warn'));
  card.style.setProperty('--ex-color', type.color);
  const head = element('div', 'cv-blink-head');
  const titles = element('div');
  titles.append(element('h3', '', type.title), element('span', 'cv-blink-tag', type.good ? 'Recommended' : 'Avoid pattern'));
  head.append(element('span', 'cv-ex-icon', type.icon), titles);
  const demo = makeButton('cv-btn cv-btn-primary cv-blink-demo', 'Watch Demo', type.id);
  demo.addEventListener('click', () => {
    const found = blinkTypeCatalogue.find((candidate) => candidate.id === demo.dataset.id);
    if (found) showBlinkTypeDemo(found);
  });
  card.append(head, element('p', '', type.description), demo);
  return card;
}

export function renderBlinkTypeGrid() {
  byId('blink-type-grid')?.replaceChildren(...blinkTypeCatalogue.map(blinkTypeCard));
}

export function bindExerciseFilter() {
  const chips = document.querySelectorAll('#tab-exercises .cv-filter-chip');
  for (const chip of chips) {
    chip.addEventListener('click', () => {
      for (const other of chips) other.classList.remove('active');
      chip.classList.add('active');
      renderExerciseGrid(chip.dataset.filter || 'all');
    });
  }
}

// ---- blink-type demo ----

let blinkDemoTimer = null;

function showBlinkTypeDemo(type) {
  showOverlay('blink-demo-overlay');
  byId('blink-demo-title').textContent = type.title;
  const stage = byId('blink-demo-stage');
  stage.innerHTML = eyeSvgMarkup();
  stage.querySelector('svg')?.setAttribute('class', 'cv-eye cv-eye--' + type.id);

  clearTimeout(blinkDemoTimer);
  blinkDemoTimer = null;
  const label = byId('blink-demo-label');
  let shown = 0;
  const showNext = () => {
    if (shown >= type.demoSteps.length) {
      blinkDemoTimer = null;
      label.textContent = 'Demo complete — practice it in the Exercises tab';
      return;
    }
    const current = type.demoSteps[shown];
    label.textContent = current.label;
    shown += 1;
    blinkDemoTimer = setTimeout(showNext, current.durationSec * 1000);
  };
  showNext();
}

export function bindBlinkDemoClose() {
  byId('btn-blink-demo-close')?.addEventListener('click', () => {
    clearTimeout(blinkDemoTimer);
    blinkDemoTimer = null;
    hideOverlay('blink-demo-overlay');
  });
}
