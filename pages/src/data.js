// The built-in content: the exercise, blink-type and education catalogues, the
// runner's motion guides and the recommendation schedule.

// The built-in content is frozen so no handler can change it for the rest of the run.
const deepFreeze = (value) => {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
};

const exerciseStep = (title, instruction, durationSec, animation) => ({ title, instruction, durationSec, animation });

export const categoryLabels = deepFreeze({
  blink: 'Blink Training',
  break: 'Screen Breaks',
  movement: 'Eye Movement',
  relaxation: 'Relaxation',
  focus: 'Focus & Convergence',
});

export const exerciseCatalogue = deepFreeze([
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

export const blinkTypeCatalogue = deepFreeze([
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

export const educationCatalogue = deepFreeze([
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

export const ALL_DIRECTIONS = ['up', 'down', 'left', 'right'];
export const motionGuides = deepFreeze({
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

export const recommendationSchedule = deepFreeze([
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
