// What every view builds and finds elements with. The element builder is bridge.js's: that classic
// script runs before any module and builds the host's dialogs with it, so the page has one.

export const { h } = window.Pulsewright;

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

// "1 track", "2 tracks", "1,000 tracks".
export const countOf = (n, noun) => `${n.toLocaleString()} ${noun}${n === 1 ? '' : 's'}`;

// Paths are shown right-aligned in their cell (so the file name stays visible when cut short);
// marks at both ends keep their slashes in reading order.
export function ltr(text) {
  return '\u200e' + text + '\u200e';
}

// The colour class of a tempo badge.
export function tempoClass(bpm) {
  if (bpm < 100) return 'is-slow';
  if (bpm < 140) return 'is-mid';
  if (bpm < 165) return 'is-brisk';
  return 'is-fast';
}
