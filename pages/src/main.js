// Corvessa main page, no framework: start-up wires the parts together once the
// document is there.

import { byId, pageHidden, textOf } from './common.js';
import { invoke, listen } from './bridge.js';
import { bindBlinkDemoClose, bindExerciseFilter, renderBlinkTypeGrid, renderEducationGrid, renderExerciseGrid } from './catalogue.js';
import { bindIntervalSliders, fillSettingsForm, saveSettingsForm, submitPledge, submitRegistration } from './forms.js';
import { hideOverlay, openReminderPopup, switchTab } from './frame.js';
import { loadDoctorDesk, loadDoctorsList, loadNews, loadStats, redrawDoctorDesk, submitConsultForm } from './panels.js';
import { bindRunnerButtons, bindRunnerCallbacks, renderRunner } from './runner.js';
import { bindRecoStartNow, bindRecoTimeline, renderRecommendations, startRecommendationScheduler } from './scheduler.js';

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
    redrawDoctorDesk();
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
