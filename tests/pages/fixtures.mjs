// Answers that let the main page start up as it would against a working core.

export const storedSettings = () => ({
  user_id: '3f1c2a9e-5b7d-4c1e-9a2b-7d6e5f4c3b2a',
  blink_interval_min: 20,
  break_20_interval_min: 20,
  long_break_interval_min: 120,
  sound_enabled: true,
  volume: 80,
  sound_voice: 'default',
  reminder_display_mode: 'popup',
  theme: 'light',
  auto_start: false,
  full_name: 'Asha Verma',
  mobile: '9876543210',
  email: 'asha@example.com',
  registered: true,
});

/** The commands of a normal start-up; `overrides` replaces single answers. */
export function startupCommands(overrides = {}) {
  return {
    get_current_app_version: { value: '1.0.0' },
    get_settings: { value: storedSettings() },
    fetch_stats: { value: { stats: { total_registrations: 10, eye_donation_willing: 4, published_news: 7, active_apps_24h: 3 } } },
    fetch_news: { value: { articles: [] } },
    fetch_doctor_desk: { value: { quotes: [] } },
    fetch_doctors_list: { value: { doctors: [], cities: [] } },
    blink_now: { value: null },
    save_settings: { value: null },
    ...overrides,
  };
}

export const STARTUP_ORDER = [
  'get_current_app_version',
  'get_settings',
  'fetch_stats',
  'fetch_news',
  'fetch_doctor_desk',
  'fetch_doctors_list',
];
