// The section tabs: one view shows at a time. The tab list is one tab stop; the arrow keys, Home
// and End move between the tabs.

import { $, $$ } from './dom.js';

const shownListeners = new Map(); // view name -> listeners

// listener(): runs each time the view is shown.
export function onViewShown(name, listener) {
  if (!shownListeners.has(name)) shownListeners.set(name, []);
  shownListeners.get(name).push(listener);
}

export function showView(name) {
  for (const tab of $$('.tab')) {
    const active = tab.dataset.view === name;
    tab.classList.toggle('is-active', active);
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
    tab.tabIndex = active ? 0 : -1;
  }
  for (const view of $$('.view')) view.classList.toggle('is-active', view.id === 'view-' + name);
  for (const listener of shownListeners.get(name) || []) listener();
}

export function initTabs() {
  for (const tab of $$('.tab')) tab.addEventListener('click', () => showView(tab.dataset.view));
  $('.tabs').addEventListener('keydown', (event) => {
    const tabs = $$('.tab');
    const at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    const tab = tabs[(to + tabs.length) % tabs.length];
    showView(tab.dataset.view);
    tab.focus();
  });
  for (const link of $$('[data-go]')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      showView(link.dataset.go);
    });
  }
}
