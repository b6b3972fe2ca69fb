// The exercise runner: its step timer, the eye drawing and the runner overlay.

import { TIMER_SLACK_MS, byId, everyPeriod, pageHidden, setText } from './common.js';
import { ALL_DIRECTIONS, motionGuides } from './data.js';
import { hideOverlay, showOverlay } from './frame.js';

class ExerciseRunner {
  constructor() {
    this.exercise = null;
    this.phase = 'demo';
    this.stepIndex = 0;
    this.remaining = 0;
    this.timer = null;
    this.onUpdate = () => {};
    this.onDone = () => {};
  }

  bind(onUpdate, onDone) {
    this.onUpdate = onUpdate;
    this.onDone = onDone;
  }

  start(exercise) {
    this.stop();
    this.exercise = exercise;
    this.phase = 'demo';
    this.stepIndex = 0;
    this.onUpdate();
  }

  beginExecution() {
    if (!this.exercise) return;
    this.phase = 'execute';
    this.stepIndex = 0;
    this.startStep();
  }

  pause() {
    if (this.timer === null) return;
    this.timer();
    this.timer = null;
  }

  resume() {
    if (this.phase === 'execute' && this.remaining > 0 && this.timer === null) this.runTimer();
  }

  stop() {
    this.pause();
    this.exercise = null;
    this.phase = 'demo';
    this.stepIndex = 0;
    this.remaining = 0;
  }

  getState() {
    const steps = this.exercise ? this.exercise.steps : [];
    const current = this.phase === 'execute' && this.exercise ? steps[this.stepIndex] || null : null;
    return {
      exercise: this.exercise,
      phase: this.phase,
      stepIndex: this.stepIndex,
      remaining: this.remaining,
      step: current,
      totalSteps: steps.length,
      progress: current ? 1 - this.remaining / current.durationSec : 0,
    };
  }

  startStep() {
    if (!this.exercise) return;
    if (this.stepIndex >= this.exercise.steps.length) {
      this.finish();
      return;
    }
    this.remaining = this.exercise.steps[this.stepIndex].durationSec;
    this.runTimer();
    this.onUpdate();
  }

  // A step's seconds are counted by ticks; each tick also counts the seconds
  // that a late timer (a hidden window's) let pass, so the run keeps to real time.
  runTimer() {
    this.pause();
    const startedAt = performance.now();
    let counted = 0;
    this.timer = everyPeriod(1000, () => performance.now() - startedAt, () => {
      const due = Math.floor((performance.now() - startedAt + TIMER_SLACK_MS) / 1000);
      while (this.timer !== null && counted < due) {
        counted += 1;
        this.tick();
      }
    });
  }

  tick() {
    this.remaining -= 1;
    if (this.remaining > 0) {
      this.onUpdate();
      return;
    }
    this.stepIndex += 1;
    if (!this.exercise || this.stepIndex >= this.exercise.steps.length) {
      this.pause();
      this.finish();
      return;
    }
    // The next step counts on from this second on the same timer.
    this.remaining = this.exercise.steps[this.stepIndex].durationSec;
    this.onUpdate();
  }

  finish() {
    this.phase = 'done';
    this.onUpdate();
    this.onDone();
  }
}

const runner = new ExerciseRunner();

const RUNNER_RING = 283;

let eyeDrawings = 0;

// The eye drawing is fixed markup of our own; nothing from outside goes into it.
// Each drawing numbers its own gradients and clip path: the runner's drawing
// stays in its closed overlay, and a reference by a shared id would resolve
// to that undisplayed copy and leave the blink-type demo's eye unpainted.
export function eyeSvgMarkup() {
  eyeDrawings += 1;
  const iris = 'cv-iris-' + eyeDrawings;
  const sclera = 'cv-sclera-' + eyeDrawings;
  const clip = 'cv-eye-clip-' + eyeDrawings;
  return `<svg class="cv-eye" viewBox="0 0 260 150" aria-hidden="true">
  <defs>
    <radialGradient id="${iris}" cx="50%" cy="42%" r="62%">
      <stop offset="0%" stop-color="#8fd0ff"/><stop offset="42%" stop-color="#3b82c4"/><stop offset="100%" stop-color="#12324f"/>
    </radialGradient>
    <radialGradient id="${sclera}" cx="50%" cy="42%" r="75%">
      <stop offset="0%" stop-color="#ffffff"/><stop offset="82%" stop-color="#f4f7fb"/><stop offset="100%" stop-color="#e7d3c4"/>
    </radialGradient>
    <clipPath id="${clip}"><path d="M22,75 Q130,10 238,75 Q130,140 22,75 Z"/></clipPath>
  </defs>
  <ellipse cx="130" cy="75" rx="116" ry="62" fill="#f7e3d6"/>
  <g clip-path="url(#${clip})">
    <rect x="0" y="0" width="260" height="150" fill="url(#${sclera})"/>
    <path d="M40,70 Q70,60 92,66" fill="none" stroke="#f0b9b0" stroke-width="1.4" opacity="0.6"/>
    <path d="M42,86 Q72,92 96,84" fill="none" stroke="#f0b9b0" stroke-width="1.2" opacity="0.5"/>
    <g class="cv-eye-iris">
      <circle cx="130" cy="75" r="44" fill="url(#${iris})" stroke="#12324f" stroke-width="2"/>
      <circle cx="130" cy="75" r="43" fill="none" stroke="#0d2237" stroke-width="1" opacity="0.5"/>
      <circle cx="130" cy="75" r="19" fill="#0c1220"/>
      <circle cx="114" cy="60" r="10" fill="#ffffff" opacity="0.9"/>
      <circle cx="144" cy="88" r="4.5" fill="#ffffff" opacity="0.5"/>
    </g>
    <g class="cv-lid cv-lid-upper">
      <rect x="-20" y="-170" width="300" height="182" fill="#eab998"/>
      <path d="M-20,10 Q130,26 280,10 L280,14 L-20,14 Z" fill="#c98a63" opacity="0.5"/>
    </g>
    <g class="cv-lid cv-lid-lower">
      <rect x="-20" y="138" width="300" height="182" fill="#e3ac85"/>
    </g>
  </g>
  <path d="M22,75 Q130,10 238,75 Q130,140 22,75 Z" fill="none" stroke="#b9784f" stroke-width="3"/>
  <path d="M22,75 Q130,10 238,75" fill="none" stroke="#4a2f1e" stroke-width="4" stroke-linecap="round"/>
</svg>`;
}

function eyeClassFor(name) {
  const n = String(name || '');
  let motion = '';
  if (n.includes('blink')) motion = 'cv-eyerun-blink';
  else if (n.includes('roll')) motion = 'cv-eyerun-roll';
  else if (n.includes('figure')) motion = 'cv-eyerun-figure';
  else if (n.includes('scan')) motion = /up|down|vertical/.test(n) ? 'cv-eyerun-scan-y' : 'cv-eyerun-scan-x';
  else if (n.includes('palming')) motion = 'cv-eyerun-rest';
  else if (/far|near|pencil|focus/.test(n)) motion = 'cv-eyerun-focus';
  return motion ? 'cv-eye cv-eye-run ' + motion : 'cv-eye cv-eye-run';
}

function updateMotionGuide(name) {
  const guide = byId('exercise-guide');
  if (!guide) return;
  const n = String(name || '');
  const known = Object.hasOwn(motionGuides, n) ? motionGuides[n] : null;
  const plan = known || { arrows: [], text: n.includes('blink') ? 'Blink Fully 👁' : '• Look Straight Ahead' };
  for (const direction of ALL_DIRECTIONS) {
    guide.querySelector('.cv-dir-' + direction)?.classList.toggle('active', plan.arrows.includes(direction));
  }
  setText(byId('exercise-motion'), plan.text);
}

function setEyeAnimation(name) {
  const eye = byId('exercise-stage')?.querySelector('svg');
  const wanted = eyeClassFor(name);
  if (eye && eye.getAttribute('class') !== wanted) eye.setAttribute('class', wanted);
  updateMotionGuide(name);
}

function formatStepTime(seconds) {
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return minutes > 0 ? minutes + ':' + String(rest).padStart(2, '0') : rest + 's';
}

export function renderRunner() {
  const state = runner.getState();
  const exercise = state.exercise;
  if (!exercise || pageHidden()) return;
  setText(byId('exercise-title'), exercise.title);
  setText(byId('exercise-subtitle'), exercise.subtitle);

  let view;
  if (state.phase === 'done') {
    view = {
      phase: 'Complete', artistic: false, title: 'Well done!',
      instruction: 'Your eyes thank you. Repeat daily for best results.',
      timer: '✓', animation: 'blink', offset: '0', close: 'Finish',
    };
  } else if (state.phase === 'execute' && state.step) {
    view = {
      phase: 'Step ' + (state.stepIndex + 1) + ' / ' + state.totalSteps, artistic: false,
      title: state.step.title, instruction: state.step.instruction,
      timer: formatStepTime(state.remaining), animation: state.step.animation,
      offset: String(RUNNER_RING - state.progress * RUNNER_RING), close: 'Stop',
    };
  } else {
    view = {
      phase: 'Follow Instructions for better Eye Health', artistic: true, title: 'How it works',
      instruction: exercise.demoIntro, timer: state.totalSteps + ' steps', animation: 'idle',
      offset: String(RUNNER_RING), close: 'Close',
    };
  }

  const phaseLabel = byId('exercise-phase-label');
  setText(phaseLabel, view.phase);
  phaseLabel.classList.toggle('cv-phase-artistic', view.artistic);
  setText(byId('exercise-step-title'), view.title);
  setText(byId('exercise-instruction'), view.instruction);
  setText(byId('exercise-timer'), view.timer);
  setEyeAnimation(view.animation);
  byId('exercise-progress').style.strokeDashoffset = view.offset;
  byId('btn-ex-start').classList.toggle('hidden', view.close !== 'Close');
  byId('btn-ex-pause').classList.toggle('hidden', view.close !== 'Stop');
  setText(byId('btn-ex-close'), view.close);
}

export function openExerciseRunner(exercise) {
  const stage = byId('exercise-stage');
  if (stage) stage.innerHTML = eyeSvgMarkup();
  runner.start(exercise);
  renderRunner();
  showOverlay('exercise-modal');
}

export function bindRunnerCallbacks() {
  runner.bind(renderRunner, renderRunner);
}

export function bindRunnerButtons() {
  const pauseButton = byId('btn-ex-pause');
  byId('btn-ex-start').addEventListener('click', () => {
    runner.beginExecution();
    pauseButton.textContent = 'Pause';
    renderRunner();
  });
  pauseButton.addEventListener('click', () => {
    if (pauseButton.textContent === 'Pause') {
      runner.pause();
      pauseButton.textContent = 'Resume';
    } else {
      runner.resume();
      pauseButton.textContent = 'Pause';
    }
  });
  byId('btn-ex-close').addEventListener('click', () => {
    runner.stop();
    hideOverlay('exercise-modal');
  });
}
