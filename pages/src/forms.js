// The settings, sign-up and pledge forms.

import { byId, digitsOnly, textOf, withoutErrorPrefix } from './common.js';
import { invoke } from './bridge.js';
import { hideOverlay, showOverlay } from './frame.js';
import { loadStats } from './panels.js';

const INTERVAL_SLIDERS = [
  ['blink-interval', 'blink-interval-val', 'blink_interval_min'],
  ['break-interval', 'break-interval-val', 'break_20_interval_min'],
  ['long-break-interval', 'long-break-interval-val', 'long_break_interval_min'],
];

export function bindIntervalSliders() {
  for (const [sliderId, labelId] of INTERVAL_SLIDERS) {
    const slider = byId(sliderId);
    slider.addEventListener('input', () => {
      byId(labelId).textContent = slider.value + ' min';
    });
  }
}

export async function fillSettingsForm() {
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

export async function saveSettingsForm() {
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

export async function submitRegistration() {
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

export async function submitPledge() {
  const status = byId('pledge-status');
  try {
    await invoke('save_eye_donation', { willing: true, note: byId('pledge-note').value.trim() });
    status.textContent = 'Thank you! Your pledge was saved.';
  } catch (err) {
    status.textContent = textOf(err);
  }
}
