// Corvessa main page. One module, no framework: elements are found by id,
// texts are written with textContent, state lives in a few module variables.

const byId = (id) => document.getElementById(id);

// Any value from the core or the web service reaches the page as text only.
const textOf = (value) => (value === undefined || value === null ? '' : String(value));

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Writes a text only when it changes, so a tick that changes nothing repaints nothing.
function setText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}

// A hidden window shows nothing: timers keep their state and leave the view to
// the next visibilitychange.
const pageHidden = () => document.visibilityState === 'hidden';

// A timer may fire this much before its moment and still count for it.
const TIMER_SLACK_MS = 50;

// Calls `tick` at each whole `period` (ms) of `elapsed()` until the returned
// stop function is called. A chain of timeouts aimed at those moments, not an
// interval: WebKit moves a hidden page's timers to its next whole second, which
// stretches a 1 s interval to 2 s, while a timeout aimed at each second still
// comes within a second of it.
function everyPeriod(period, elapsed, tick) {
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

// ---- bridge to the core ----------------------------------------------------

// The shell installs one bridge client in every page at document start; the
// page keeps no channel of its own.
const NO_BRIDGE = 'The program bridge is not available.';

function invoke(cmd, args = {}) {
  const bridge = window.__CORVESSA__;
  return bridge ? bridge.invoke(cmd, args) : Promise.reject(NO_BRIDGE);
}

function listen(eventName, handler) {
  const bridge = window.__CORVESSA__;
  return bridge ? bridge.listen(eventName, handler) : Promise.reject(NO_BRIDGE);
}

// ---- frame -------------------------------------------------------------------

function switchTab(name) {
  for (const button of document.querySelectorAll('#tabs [data-tab]')) {
    button.classList.toggle('active', button.dataset.tab === name);
  }
  for (const panel of document.querySelectorAll('.cv-panel')) {
    panel.classList.toggle('active', panel.id === 'tab-' + name);
  }
}

function showOverlay(id) {
  byId(id)?.classList.remove('hidden');
}

function hideOverlay(id) {
  byId(id)?.classList.add('hidden');
}

const LOCK_SECONDS = 5;
const RING_LENGTH = 2 * Math.PI * 28;
let lockTimer = null;

function openReminderPopup() {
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

// ==== activities: catalogue, runner, scheduler ====

// The built-in content is frozen so no handler can change it for the rest of the run.
const deepFreeze = (value) => {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
};

const exerciseStep = (title, instruction, durationSec, animation) => ({ title, instruction, durationSec, animation });

const categoryLabels = deepFreeze({
  blink: 'Blink Training',
  break: 'Screen Breaks',
  movement: 'Eye Movement',
  relaxation: 'Relaxation',
  focus: 'Focus & Convergence',
});

const exerciseCatalogue = deepFreeze([
  {
    id: 'conscious-blink', title: 'Conscious Blink Cycle', subtitle: '10-second guided blink loop',
    category: 'blink', icon: '👁️', color: '#e91e8c',
    demoIntro: 'Screen users blink 66% less. This exercise restores natural blink rhythm with full lid closure.',
    steps: [
      exerciseStep('Relax', 'Sit comfortably. Relax your shoulders and jaw.', 3, 'idle'),
      exerciseStep('Close fully', 'Close both eyes completely for 1 second.', 4, 'blink-close'),
      exerciseStep('Open gently', 'Open eyes softly. Do not stare.', 3, 'blink-open'),
      exerciseStep('Repeat', 'Repeat slow complete blinks with the pulse.', 10, 'blink-cycle'),
    ],
  },
  {
    id: 'complete-blink', title: 'Complete Blink Training', subtitle: 'Full vs partial blink practice',
    category: 'blink', icon: '✨', color: '#9c27b0',
    demoIntro: 'Partial blinks leave the cornea exposed. Train full upper-to-lower lid contact.',
    steps: [
      exerciseStep('Demo', 'Watch: upper lid must touch lower lid fully.', 5, 'demo-complete'),
      exerciseStep('Practice', 'Perform 10 complete blinks — no half blinks.', 20, 'blink-cycle'),
      exerciseStep('Rest', 'Look at a distant object and blink normally.', 10, 'look-far'),
    ],
  },
  {
    id: 'rule-20-20-20', title: '20-20-20 Break', subtitle: 'Look 20 feet away for 20 seconds',
    category: 'break', icon: '🌳', color: '#4a9fe8',
    demoIntro: 'Every 20 minutes, look at something 6 metres (20 feet) away for 20 seconds to relax ciliary muscles.',
    steps: [
      exerciseStep('Prepare', 'Identify a distant tree, window, or far wall.', 5, 'look-far'),
      exerciseStep('Look away', 'Shift gaze to the distant target. Soften focus.', 20, 'look-far'),
      exerciseStep('Blink', 'Blink consciously while looking far.', 5, 'blink-cycle'),
    ],
  },
  {
    id: 'near-far-focus', title: 'Near–Far Focus Shift', subtitle: 'Accommodation flexibility drill',
    category: 'focus', icon: '👆', color: '#3dbf8a',
    demoIntro: 'Alternating near and far focus reduces spasm of accommodation from prolonged screen work.',
    steps: [
      exerciseStep('Near', 'Hold thumb 25 cm from eyes. Focus on thumb tip.', 5, 'near-focus'),
      exerciseStep('Far', 'Shift focus to an object 6+ metres away.', 5, 'look-far'),
      exerciseStep('Cycles', 'Alternate near ↔ far smoothly, 8 times.', 40, 'near-far'),
    ],
  },
  {
    id: 'figure-eight', title: 'Figure-8 Eye Movement', subtitle: 'Smooth pursuit tracking',
    category: 'movement', icon: '∞', color: '#ff9800',
    demoIntro: 'Trace a large figure-8 in the air with your eyes only — head stays still.',
    steps: [
      exerciseStep('Position', 'Choose a point on the wall at eye level.', 3, 'idle'),
      exerciseStep('Trace', 'Follow the moving dot in a figure-8 pattern.', 30, 'figure-eight'),
      exerciseStep('Rest', 'Close eyes for 5 seconds and breathe.', 5, 'palming'),
    ],
  },
  {
    id: 'eye-rolling', title: 'Eye Rolling', subtitle: 'Clockwise & anti-clockwise',
    category: 'movement', icon: '🔄', color: '#00bcd4',
    demoIntro: 'Gentle eye rolls lubricate the ocular surface and relieve extraocular muscle tension.',
    steps: [
      exerciseStep('Clockwise', 'Roll eyes slowly clockwise — 5 full circles.', 15, 'roll-cw'),
      exerciseStep('Anti-clockwise', 'Roll eyes slowly anti-clockwise — 5 circles.', 15, 'roll-ccw'),
      exerciseStep('Blink', 'Blink 5 times and return to normal work.', 8, 'blink-cycle'),
    ],
  },
  {
    id: 'palming', title: 'Palming Relaxation', subtitle: 'Warm hand eye rest',
    category: 'relaxation', icon: '🤲', color: '#795548',
    demoIntro: 'Rub palms together, cup over closed eyes without pressure. Darkness resets visual cortex load.',
    steps: [
      exerciseStep('Warm', 'Rub palms together until warm.', 8, 'palming-warm'),
      exerciseStep('Cup', 'Cup palms over closed eyes. No pressure on eyeballs.', 45, 'palming'),
      exerciseStep('Release', 'Slowly remove hands and open eyes gradually.', 7, 'blink-open'),
    ],
  },
  {
    id: 'pencil-push', title: 'Pencil Push-up', subtitle: 'Convergence exercise',
    category: 'focus', icon: '✏️', color: '#673ab7',
    demoIntro: 'Slowly move a pencil toward your nose until you see double, then pull back. Strengthens convergence.',
    steps: [
      exerciseStep('Hold pencil', "Hold pencil at arm's length, focus on the tip.", 5, 'near-focus'),
      exerciseStep('Move in', 'Move pencil toward nose until double vision, then back.', 30, 'pencil-push'),
      exerciseStep('Rest', 'Look far away for 10 seconds.', 10, 'look-far'),
    ],
  },
  {
    id: 'horizontal-scan', title: 'Horizontal Eye Scan', subtitle: 'Left – centre – right',
    category: 'movement', icon: '↔️', color: '#607d8b',
    demoIntro: 'Scan horizontally without moving your head. Keeps lateral rectus muscles active.',
    steps: [
      exerciseStep('Left', 'Look far left — hold 2 seconds.', 4, 'scan-left'),
      exerciseStep('Centre', 'Return to centre.', 3, 'idle'),
      exerciseStep('Right', 'Look far right — hold 2 seconds. Repeat 5×.', 20, 'scan-right'),
    ],
  },
  {
    id: 'vertical-scan', title: 'Vertical Eye Scan', subtitle: 'Up – centre – down',
    category: 'movement', icon: '↕️', color: '#009688',
    demoIntro: 'Vertical scanning reduces neck craning and activates vertical gaze muscles.',
    steps: [
      exerciseStep('Up', 'Look up without lifting chin — hold 2 sec.', 4, 'scan-up'),
      exerciseStep('Down', 'Look down gently — hold 2 sec.', 4, 'scan-down'),
      exerciseStep('Repeat', 'Complete 6 slow up-down cycles.', 24, 'scan-vertical'),
    ],
  },
  {
    id: 'long-break', title: 'Long Screen Break', subtitle: '2-minute eye & mind reset',
    category: 'break', icon: '☕', color: '#3f51b5',
    demoIntro: 'After prolonged screen use, take a 2-minute break away from all screens (original app long-break concept).',
    steps: [
      exerciseStep('Stand up', 'Leave your desk. Look out a window if possible.', 15, 'look-far'),
      exerciseStep('Walk', 'Walk briefly. Hydrate if needed.', 60, 'idle'),
      exerciseStep('Return', 'Return refreshed. Adjust screen brightness.', 45, 'blink-open'),
    ],
  },
  {
    id: 'micro-burst', title: 'Micro Blink Burst', subtitle: 'Rapid lubrication blinks',
    category: 'blink', icon: '💧', color: '#2196f3',
    demoIntro: 'A burst of 15–20 quick complete blinks spreads tear film evenly over the cornea.',
    steps: [
      exerciseStep('Ready', 'Look straight ahead.', 3, 'idle'),
      exerciseStep('Burst', 'Perform rapid complete blinks with the pulse.', 15, 'blink-fast'),
      exerciseStep('Done', 'Resume work with conscious blinking.', 5, 'blink-open'),
    ],
  },
]);

const demoStep = (label, durationSec) => ({ label, durationSec });

const blinkTypeCatalogue = deepFreeze([
  {
    id: 'complete', title: 'Complete Blink', icon: '✅', color: '#3dbf8a', good: true,
    description: 'Upper eyelid fully meets lower eyelid. Spreads the tear film evenly over the entire cornea. This is the gold standard for screen users.',
    demoSteps: [demoStep('Open — soft gaze', 2), demoStep('Close — full contact', 2), demoStep('Open — refreshed', 2)],
  },
  {
    id: 'partial', title: 'Partial Blink', icon: '⚠️', color: '#ff9800', good: false,
    description: 'Only upper lid moves partway. Common during intense screen focus. Leaves lower cornea exposed → dry spots, burning, blur.',
    demoSteps: [demoStep('Screen stare — lids half', 3), demoStep('Incomplete closure', 3), demoStep('Dry spot forming', 3)],
  },
  {
    id: 'conscious', title: 'Conscious Blink', icon: '🧠', color: '#4a9fe8', good: true,
    description: 'Deliberate full blink every 3–5 minutes during screen work. Breaks the stare pattern and restores natural lubrication.',
    demoSteps: [demoStep('Notice stare pattern', 2), demoStep('Deliberate full blink', 2), demoStep('Resume with awareness', 2)],
  },
  {
    id: 'micro-burst', title: 'Micro Blink Burst', icon: '💨', color: '#e91e8c', good: true,
    description: '15–20 rapid complete blinks in 10 seconds. Instantly refreshes tear film. Use after long reading sessions or video calls.',
    demoSteps: [demoStep('Ready', 1), demoStep('Rapid complete blinks', 10), demoStep('Rest', 2)],
  },
  {
    id: 'screen-stare', title: 'Screen Stare Pattern', icon: '😵', color: '#607d8b', good: false,
    description: 'Eyes wide open, minimal blinking, reduced blink amplitude. Primary cause of digital dry eye in office workers and gamers.',
    demoSteps: [demoStep('Fixed gaze on screen', 4), demoStep('Blink rate drops 66%', 4), demoStep('Break with Corvessa reminder', 3)],
  },
]);

const educationCatalogue = deepFreeze([
  {
    id: 'digital-strain', title: 'Digital Eye Strain', icon: '💻', color: '#4a9fe8',
    summary: 'Prolonged screen use causes asthenopia — tired, burning, watery eyes.',
    points: [
      'Blink rate drops from 15–20/min to 5–7/min on screens',
      'Incomplete blinks increase dry spots on the cornea',
      'Symptoms: headache, blurred vision, neck pain',
      'Solution: blink exercises + 20-20-20 breaks every 20 min',
    ],
    tip: 'Use Corvessa reminders and complete blink exercises daily.',
  },
  {
    id: 'rule-20-20-20', title: '20-20-20 Rule', icon: '⏱️', color: '#e91e8c',
    summary: 'Every 20 minutes, look 20 feet away for 20 seconds.',
    points: [
      'Relaxes ciliary muscles that focus on near screens',
      'Reduces accommodative spasm in children and adults',
      'Combine with conscious blinking while looking far',
      'Set Corvessa break interval to 20 minutes in Settings',
    ],
    tip: 'Run the 20-20-20 exercise from the Exercises tab for a guided timer.',
  },
  {
    id: 'dry-eye', title: 'Dry Eye Syndrome', icon: '💧', color: '#00bcd4',
    summary: 'Insufficient tear film causes grittiness, redness, and blurred vision.',
    points: [
      'Evaporative dry eye is common in AC offices',
      'Complete blinks spread the oily tear layer',
      'Stay hydrated — 2–3 litres water daily',
      'Avoid direct fan/AC airflow on eyes',
    ],
    tip: 'Palming and conscious blink exercises help restore tear spread.',
  },
  {
    id: 'cvs', title: 'Computer Vision Syndrome', icon: '🖥️', color: '#673ab7',
    summary: 'A group of eye and vision problems from extended digital device use.',
    points: [
      'Screen should be 50–70 cm away, slightly below eye level',
      'Use 20–24 pt font size where possible',
      'Anti-reflective coating on glasses reduces glare',
      'Follow 20-20-20 and blink training consistently',
    ],
    tip: 'Adjust screen brightness to match ambient room light.',
  },
  {
    id: 'blink-types', title: 'Types of Blinking', icon: '👁️', color: '#9c27b0',
    summary: 'Complete, partial, and conscious blinks serve different roles.',
    points: [
      'Complete blink: full lid closure — spreads tear film',
      'Partial blink: common during screen stare — causes dry spots',
      'Conscious blink: deliberate full blink every few minutes',
      'Micro burst: rapid blinks to refresh tear film quickly',
    ],
    tip: 'See the Blink Types tab for interactive demos.',
  },
  {
    id: 'nutrition', title: 'Nutrition for Healthy Eyes', icon: '🥕', color: '#ff9800',
    summary: 'Diet supports retina, cornea, and tear gland function.',
    points: [
      'Vitamin A: carrots, spinach, eggs — night vision & cornea',
      'Omega-3: fish, flaxseed — reduces dry eye inflammation',
      'Lutein & zeaxanthin: leafy greens — macular protection',
      'Limit excess sugar — linked to diabetic retinopathy risk',
    ],
    tip: 'A balanced diet complements but does not replace eye exercises.',
  },
  {
    id: 'uv-protection', title: 'UV & Blue Light', icon: '🕶️', color: '#795548',
    summary: 'Protect eyes outdoors and manage indoor screen exposure.',
    points: [
      'Wear UV400 sunglasses outdoors — prevents cataract risk',
      'Wide-brim hats add extra protection',
      'Blue light filters may reduce sleep disruption at night',
      'No substitute for regular breaks and blinking',
    ],
    tip: "Children's eyes are more sensitive to UV — start protection early.",
  },
  {
    id: 'when-to-see-doctor', title: 'When to See an Ophthalmologist', icon: '🩺', color: '#3dbf8a',
    summary: 'Some symptoms need professional examination — do not self-treat.',
    points: [
      'Sudden vision loss or flashes of light',
      'Persistent eye pain or redness > 48 hours',
      'Double vision or sudden onset floaters',
      'Annual eye check-up after age 40 even without symptoms',
    ],
    tip: 'Dr. Meera Halden, MS (Ophthalmology) — Corvessa concept advisor.',
  },
  {
    id: 'eye-donation', title: 'Eye Donation Awareness', icon: '❤️', color: '#e53935',
    summary: 'One donor can restore sight for two corneal blind persons.',
    points: [
      'Pledge in the Eye Donation tab — synced to quillant.example',
      'Inform family of your pledge — they must consent at time of death',
      'Age and spectacle use do not disqualify donation',
      'Corneal transplant has high success rates worldwide',
    ],
    tip: 'Submit your willing pledge from the Eye Donation tab after registration.',
  },
]);

function findExercise(id) {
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

function renderExerciseGrid(filter = 'all') {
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

function renderEducationGrid() {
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

function renderBlinkTypeGrid() {
  byId('blink-type-grid')?.replaceChildren(...blinkTypeCatalogue.map(blinkTypeCard));
}

function bindExerciseFilter() {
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

function bindBlinkDemoClose() {
  byId('btn-blink-demo-close')?.addEventListener('click', () => {
    clearTimeout(blinkDemoTimer);
    blinkDemoTimer = null;
    hideOverlay('blink-demo-overlay');
  });
}

// ---- exercise runner ----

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
function eyeSvgMarkup() {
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

const ALL_DIRECTIONS = ['up', 'down', 'left', 'right'];
const motionGuides = deepFreeze({
  'look-far': { arrows: [], text: '⤢ Look Far Away' },
  'near-focus': { arrows: [], text: '◉ Focus Near (thumb/pencil)' },
  'near-far': { arrows: [], text: '◉ ⇄ ⤢ Near ↔ Far' },
  'figure-eight': { arrows: ALL_DIRECTIONS, text: '∞ Trace Figure-8' },
  palming: { arrows: [], text: '✋ Rest — Eyes Closed' },
  'palming-warm': { arrows: [], text: '✋ Rest — Eyes Closed' },
  'roll-cw': { arrows: ALL_DIRECTIONS, text: '↻ Roll Clockwise' },
  'roll-ccw': { arrows: ALL_DIRECTIONS, text: '↺ Roll Anti-clockwise' },
  'pencil-push': { arrows: [], text: '➘ Move Toward Nose' },
  'scan-left': { arrows: ['left'], text: '◀ Look Far Left' },
  'scan-right': { arrows: ['right'], text: 'Look Far Right ▶' },
  'scan-up': { arrows: ['up'], text: '▲ Look Up' },
  'scan-down': { arrows: ['down'], text: 'Look Down ▼' },
  'scan-vertical': { arrows: ['up', 'down'], text: '▲ ▼ Up ↔ Down' },
});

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

function renderRunner() {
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

function openExerciseRunner(exercise) {
  const stage = byId('exercise-stage');
  if (stage) stage.innerHTML = eyeSvgMarkup();
  runner.start(exercise);
  renderRunner();
  showOverlay('exercise-modal');
}

function bindRunnerCallbacks() {
  runner.bind(renderRunner, renderRunner);
}

function bindRunnerButtons() {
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

// ---- recommendation scheduler ----

const pageLoadedAt = Date.now();

const recommendationSchedule = deepFreeze([
  {
    id: 'r5', everyMin: 5, exerciseId: 'micro-burst', timeframe: 'Every 5 min',
    blinkType: 'Micro Blink Burst', icon: '💧', color: '#2196f3',
    note: '15–20 rapid complete blinks to refresh the tear film.',
  },
  {
    id: 'r20', everyMin: 20, exerciseId: 'rule-20-20-20', timeframe: 'Every 20 min',
    blinkType: '20-20-20 + Complete Blink', icon: '🌳', color: '#4a9fe8',
    note: 'Look 20 feet away for 20 seconds and blink fully.',
  },
  {
    id: 'r60', everyMin: 60, exerciseId: 'eye-rolling', timeframe: 'Every 1 hour',
    blinkType: 'Eye Movement', icon: '🔄', color: '#00bcd4',
    note: 'Eye rolling and scanning to relax eye muscles.',
  },
  {
    id: 'r120', everyMin: 120, exerciseId: 'long-break', timeframe: 'Every 2 hours',
    blinkType: 'Long Screen Break', icon: '☕', color: '#3f51b5',
    note: 'A 2-minute break away from all screens.',
  },
]);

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

function renderRecommendations(t = secondsSinceLoad()) {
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

function startRecommendationScheduler() {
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

function bindRecoTimeline() {
  const timeline = byId('reco-timeline');
  timeline?.addEventListener('click', (event) => {
    const chip = event.target.closest('[data-reco]');
    if (!chip || !timeline.contains(chip)) return;
    startRecommendation(recommendationSchedule.find((entry) => entry.id === chip.dataset.reco));
  });
}

function bindRecoStartNow() {
  byId('btn-reco-start')?.addEventListener('click', () => startRecommendation(nextRecommendation));
}
// ==== end activities ====

// ---- settings, sign-up and pledge --------------------------------------------

const INTERVAL_SLIDERS = [
  ['blink-interval', 'blink-interval-val', 'blink_interval_min'],
  ['break-interval', 'break-interval-val', 'break_20_interval_min'],
  ['long-break-interval', 'long-break-interval-val', 'long_break_interval_min'],
];

// The core prefixes some failures with "Error:"; the user sees only the reason.
const withoutErrorPrefix = (failure) => textOf(failure).replace(/^Error:\s*/, '');

const digitsOnly = (text) => text.replace(/[^0-9]/g, '');

function bindIntervalSliders() {
  for (const [sliderId, labelId] of INTERVAL_SLIDERS) {
    const slider = byId(sliderId);
    slider.addEventListener('input', () => {
      byId(labelId).textContent = slider.value + ' min';
    });
  }
}

async function fillSettingsForm() {
  const settings = await invoke('get_settings');

  // A stored number outside a slider's range leaves the slider at its end,
  // but the label tells the truth about what is stored.
  for (const [sliderId, labelId, field] of INTERVAL_SLIDERS) {
    byId(sliderId).value = textOf(settings[field]);
    byId(labelId).textContent = textOf(settings[field]) + ' min';
  }
  byId('reminder-mode').value = textOf(settings.reminder_display_mode);
  byId('sound-enabled').checked = settings.sound_enabled === true;
  byId('volume').value = textOf(settings.volume);

  const name = typeof settings.full_name === 'string' ? settings.full_name.trim() : '';
  byId('head-user').textContent = name || 'Guest';

  if (!settings.registered) showOverlay('register-modal');
  return settings;
}

async function saveSettingsForm() {
  try {
    // Read afresh so that the fields this tab does not show go back as stored now.
    const settings = await invoke('get_settings');
    settings.blink_interval_min = Number(byId('blink-interval').value);
    settings.break_20_interval_min = Number(byId('break-interval').value);
    settings.long_break_interval_min = Number(byId('long-break-interval').value);
    settings.volume = Number(byId('volume').value);
    settings.reminder_display_mode = byId('reminder-mode').value;
    settings.sound_enabled = byId('sound-enabled').checked;
    await invoke('save_settings', { settings });
    window.alert('Settings saved.');
  } catch (err) {
    console.error('Saving the settings failed:', err);
  }
}

async function submitRegistration() {
  const fullName = byId('reg-name').value.trim();
  const mobile = digitsOnly(byId('reg-mobile').value.trim());
  const email = byId('reg-email').value.trim();
  const termsAccepted = byId('reg-terms').checked;
  const errorLine = byId('register-error');
  const button = byId('btn-register');

  errorLine.classList.add('hidden');
  if (!fullName || mobile.length < 10 || !email.includes('@') || !termsAccepted) {
    errorLine.textContent = 'Fill all required fields: name, 10-digit mobile, valid email, terms.';
    errorLine.classList.remove('hidden');
    return;
  }

  button.disabled = true;
  try {
    await invoke('login_or_register', { fullName, mobile, email });
    hideOverlay('register-modal');
    await fillSettingsForm();
    await loadStats();
  } catch (err) {
    errorLine.textContent = withoutErrorPrefix(err);
    errorLine.classList.remove('hidden');
  } finally {
    button.disabled = false;
  }
}

async function submitPledge() {
  const status = byId('pledge-status');
  try {
    await invoke('save_eye_donation', { willing: true, note: byId('pledge-note').value.trim() });
    status.textContent = 'Thank you! Your pledge was saved.';
  } catch (err) {
    status.textContent = textOf(err);
  }
}

// ---- service panels ------------------------------------------------------------

const shownOrDash = (value) => (value === undefined || value === null ? '—' : String(value));
const isPresent = (value) => value !== undefined && value !== null;
const isFilled = (value) => isPresent(value) && String(value) !== '';
const listOf = (value) => (Array.isArray(value) ? value : []);

function setOptions(select, choices) {
  select.replaceChildren(
    ...choices.map(([value, label]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = label;
      return option;
    }),
  );
}

async function loadStats() {
  const card = byId('stats-card');
  try {
    const reply = await invoke('fetch_stats');
    const stats = reply && typeof reply.stats === 'object' && reply.stats !== null ? reply.stats : {};
    byId('head-total').textContent = shownOrDash(stats.total_registrations);

    const line = element('p', 'cv-muted cv-stats-line');
    const pairs = [
      ['Registered users:', stats.total_registrations],
      ['Eye donors:', stats.eye_donation_willing],
      ['News:', stats.published_news],
      ['Active (24h):', stats.active_apps_24h],
    ];
    pairs.forEach(([label, value], index) => {
      if (index > 0) line.append(' · ');
      line.append(label + ' ', element('b', '', shownOrDash(value)));
    });
    card.replaceChildren(element('h3', '', 'Platform Stats'), line);
  } catch (err) {
    card.textContent = 'Could not load stats (check internet).';
  }
}

async function loadNews() {
  const list = byId('news-list');
  list.textContent = 'Loading news…';
  try {
    const reply = await invoke('fetch_news', { limit: 12 });
    const articles = listOf(reply?.articles);
    if (articles.length === 0) {
      list.textContent = 'No news available.';
      return;
    }
    list.replaceChildren(
      ...articles.map((article) => {
        const item = element('article', 'cv-news-item');
        const text = element('p', '', textOf(article?.summary));
        if (isFilled(article?.source_name)) {
          text.append(document.createElement('br'), element('small', '', 'Source: ' + article.source_name));
        }
        item.append(element('h4', '', textOf(article?.title)), text);
        return item;
      }),
    );
  } catch (err) {
    list.textContent = 'Could not load news.';
  }
}

let deskQuotes = [];
let deskIndex = 0;
let deskTimer = null;

const DESK_ROTATION_MS = 8000;

async function loadDoctorDesk() {
  let reply;
  try {
    reply = await invoke('fetch_doctor_desk', { limit: 3 });
  } catch (err) {
    return;
  }
  deskQuotes = listOf(reply?.quotes).filter((quote) => isPresent(quote?.content) && String(quote.content).trim() !== '');
  deskIndex = 0;
  showDeskQuote();

  if (deskTimer !== null) {
    deskTimer();
    deskTimer = null;
  }
  if (deskQuotes.length >= 2) {
    // The quote on show follows the time since the load, however late a
    // hidden window's timer comes; a hidden banner is drawn when shown again.
    const startedAt = performance.now();
    const elapsed = () => performance.now() - startedAt;
    deskTimer = everyPeriod(DESK_ROTATION_MS, elapsed, () => {
      deskIndex = Math.floor((elapsed() + TIMER_SLACK_MS) / DESK_ROTATION_MS) % deskQuotes.length;
      if (!pageHidden()) showDeskQuote();
    });
  }
}

function showDeskQuote() {
  const banner = byId('doctor-desk');
  if (deskQuotes.length === 0) {
    banner.classList.add('hidden');
    return;
  }
  banner.classList.remove('hidden');

  const shown = deskIndex % deskQuotes.length;
  const quote = deskQuotes[shown];
  let byLine = '— ' + textOf(quote.doctor_name) + ', ' + textOf(quote.qualification);
  if (isFilled(quote.city)) byLine += ' · ' + quote.city;
  if (isFilled(quote.mobile)) byLine += ' · 📱 ' + quote.mobile;
  setText(byId('docdesk-quote'), textOf(quote.content));
  setText(byId('docdesk-by'), byLine);
  setText(byId('docdesk-dots'), deskQuotes.map((_, index) => (index === shown ? '●' : '○')).join(' '));

  const first = deskQuotes[0];
  setText(byId('doc-card-quote'), textOf(first.content));
  setText(byId('doc-card-by'), '— ' + textOf(first.doctor_name) + ', ' + textOf(first.qualification));
}

let consultDoctors = [];

async function loadDoctorsList() {
  const citySelect = byId('consult-city');
  const doctorSelect = byId('consult-doctor');
  try {
    const reply = await invoke('fetch_doctors_list');
    consultDoctors = listOf(reply?.doctors);
    const cities = listOf(reply?.cities).map(textOf);
    if (cities.length > 0) {
      setOptions(citySelect, [['', '— Select city —'], ...cities.map((city) => [city, city])]);
    } else {
      setOptions(citySelect, [['', 'No doctors yet']]);
    }
  } catch (err) {
    setOptions(citySelect, [['', 'Could not load']]);
  }

  citySelect.addEventListener('change', () => {
    const city = citySelect.value;
    byId('cq-city').value = city;
    showDoctorCard(null);
    if (city === '') {
      setOptions(doctorSelect, [['', 'Select a city first']]);
      doctorSelect.disabled = true;
      return;
    }
    const here = consultDoctors.filter((doctor) => textOf(doctor?.city) === city);
    if (here.length > 0) {
      setOptions(doctorSelect, [
        ['', '— Select doctor —'],
        ...here.map((doctor) => [
          textOf(doctor.id),
          textOf(doctor.full_name) + ' (' + textOf(doctor.qualification) + ')',
        ]),
      ]);
      doctorSelect.disabled = false;
    } else {
      setOptions(doctorSelect, [['', 'No doctors listed here yet']]);
      doctorSelect.disabled = true;
    }
  });

  doctorSelect.addEventListener('change', () => {
    const chosen = doctorSelect.value;
    const doctor = chosen === '' ? null : consultDoctors.find((entry) => isPresent(entry?.id) && String(entry.id) === chosen);
    showDoctorCard(doctor ?? null);
  });
}

function showDoctorCard(doctor) {
  const card = byId('consult-doctor-card');
  if (!doctor) {
    card.classList.add('hidden');
    byId('cq-doctor-id').value = '';
    return;
  }
  card.classList.remove('hidden');
  byId('cd-name').textContent = textOf(doctor.full_name);
  byId('cd-qual').textContent = textOf(doctor.qualification);
  byId('cd-clinic').textContent = [doctor.clinic_name, doctor.city].filter(isFilled).map(String).join(' · ');
  byId('cd-phone').textContent = '📱 ' + shownOrDash(doctor.mobile);
  byId('cd-email').textContent = '✉️ ' + shownOrDash(doctor.email);
  byId('cq-doctor-id').value = textOf(doctor.id);
}

async function submitConsultForm() {
  const patientName = byId('cq-name').value.trim();
  const city = byId('cq-city').value.trim();
  const email = byId('cq-email').value.trim();
  const message = byId('cq-message').value.trim();
  const phone = digitsOnly(byId('cq-phone').value.trim());
  const idText = byId('cq-doctor-id').value.trim();
  const doctorId = idText === '' ? 0 : Number.parseInt(idText, 10) || 0;
  const status = byId('consult-status');
  const button = byId('btn-consult-send');

  if (!patientName || !city || !message || !email.includes('@') || phone.length < 10) {
    status.textContent = 'Please fill name, city, valid email, 10-digit phone and your question.';
    return;
  }

  button.disabled = true;
  status.textContent = 'Sending…';
  try {
    const reply = await invoke('submit_patient_query', { patientName, city, email, phone, message, doctorId });
    const hasMessage = isPresent(reply?.message);
    if (reply?.success === true) {
      status.textContent = hasMessage ? textOf(reply.message) : 'Your question has been sent to the doctor.';
      for (const id of ['cq-name', 'cq-email', 'cq-phone', 'cq-message']) byId(id).value = '';
    } else {
      status.textContent = hasMessage ? textOf(reply.message) : 'Could not send your question.';
    }
  } catch (err) {
    status.textContent = withoutErrorPrefix(err);
  } finally {
    button.disabled = false;
  }
}

// ---- start-up ----------------------------------------------------------------

async function startMainPage() {
  try {
    const version = await invoke('get_current_app_version');
    byId('app-version').textContent = 'v' + textOf(version);

    await renderExerciseGrid('all');
    await renderEducationGrid();
    await renderBlinkTypeGrid();
    await startRecommendationScheduler();
    redrawWhenShown();

    bindPageHandlers();

    await listen('blink-reminder', (event) => {
      if (event.payload === 'popup') openReminderPopup();
    });

    await fillSettingsForm();
    await loadStats();
    await loadNews();
    await loadDoctorDesk();
    await loadDoctorsList();
  } catch (err) {
    console.error('Corvessa start-up stopped:', err);
  }
}

// What the page skipped drawing while its window was hidden is drawn as soon as it is shown.
function redrawWhenShown() {
  document.addEventListener('visibilitychange', () => {
    if (pageHidden()) return;
    renderRecommendations();
    renderRunner();
    if (deskQuotes.length > 0) showDeskQuote();
  });
}

function bindPageHandlers() {
  for (const button of document.querySelectorAll('#tabs [data-tab]')) {
    button.addEventListener('click', () => switchTab(button.dataset.tab));
  }
  bindExerciseFilter();
  for (const card of document.querySelectorAll('.cv-quick-card[data-goto]')) {
    card.addEventListener('click', () => switchTab(card.dataset.goto));
  }
  byId('btn-start-exercises').addEventListener('click', () => switchTab('exercises'));
  bindRecoTimeline();
  bindRunnerCallbacks();
  bindIntervalSliders();
  byId('btn-save-settings').addEventListener('click', saveSettingsForm);
  byId('btn-blink-now').addEventListener('click', () => {
    invoke('blink_now').catch(() => {});
  });
  bindRecoStartNow();
  byId('btn-refresh-news').addEventListener('click', loadNews);
  byId('btn-consult-send').addEventListener('click', submitConsultForm);
  byId('btn-reminder-ok').addEventListener('click', () => hideOverlay('reminder-modal'));
  bindRunnerButtons();
  bindBlinkDemoClose();
  byId('btn-register').addEventListener('click', submitRegistration);
  byId('btn-skip-register').addEventListener('click', () => hideOverlay('register-modal'));
  byId('btn-pledge').addEventListener('click', submitPledge);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startMainPage, { once: true });
} else {
  startMainPage();
}
