// The service panels: platform stats, news, the doctor's desk and the
// consultation form.

import { TIMER_SLACK_MS, byId, digitsOnly, element, everyPeriod, pageHidden, setText, textOf, withoutErrorPrefix } from './common.js';
import { invoke } from './bridge.js';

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

export async function loadStats() {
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

export async function loadNews() {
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

export async function loadDoctorDesk() {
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

// A hidden window leaves the banner as it was; it is drawn again when shown.
export function redrawDoctorDesk() {
  if (deskQuotes.length > 0) showDeskQuote();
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

export async function loadDoctorsList() {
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

export async function submitConsultForm() {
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
