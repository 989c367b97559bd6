// What the page tells and asks the user, for every view: notices (with an "Undo" for a change
// that can be taken back, and Ctrl+Z), questions in a dialog, and the host's file chooser.

import { h, $ } from './dom.js';
import { selectPath } from './host.js';
import { libraryPrefs } from './library_prefs.js';
import { undo, canUndo } from './undo.js';

const MAX_TOASTS = 4;

// action: { label, run() } for a button on the notice (an "Undo"); such a notice stays longer.
// Notices sit in the bottom right corner, where the table's row buttons are: while any is shown
// the views end above them (--toast-room), so no button lies under a notice. The room grows at
// once; it shrinks only once the pointer has rested a while, so that a notice going away never
// moves a button from under a pointer about to click it.
const toastArea = document.querySelector('.toasts');
const SHRINK_AFTER_REST_MS = 1500;
let toastRoom = 0;
let shrinkTimer = null;
function setToastRoom(height) {
  toastRoom = height;
  document.documentElement.style.setProperty('--toast-room', height ? `${height + 26}px` : '0px');
}
function shrinkWhenRested() {
  clearTimeout(shrinkTimer);
  shrinkTimer = setTimeout(() => {
    shrinkTimer = null;
    setToastRoom(toastArea.offsetHeight);
  }, SHRINK_AFTER_REST_MS);
}
if (toastArea && 'ResizeObserver' in window) {
  new ResizeObserver(() => {
    const height = toastArea.offsetHeight;
    if (height >= toastRoom) {
      clearTimeout(shrinkTimer);
      shrinkTimer = null;
      setToastRoom(height);
    } else {
      shrinkWhenRested();
    }
  }).observe(toastArea);
  document.addEventListener(
    'pointermove',
    () => {
      if (shrinkTimer) shrinkWhenRested();
    },
    { passive: true },
  );
}

// Returns the notice's element.
export function toast(text, kind = 'info', action = null) {
  const box = kind === 'error' ? $('#toasts-alert') : $('#toasts');
  // The same news twice in a row is told once; only the latest few stay on screen.
  const last = box.lastElementChild;
  if (!action && last && last.firstChild?.textContent === text && !last.classList.contains('is-leaving')) return;
  const item = h('div', { class: 'toast is-' + kind }, h('span', { class: 'toast-text' }, text));
  if (action) {
    item.append(
      h(
        'button',
        {
          type: 'button',
          class: 'button small toast-action',
          onclick: () => {
            item.remove();
            action.run();
          },
        },
        action.label,
      ),
    );
  }
  box.append(item);
  while (box.children.length > MAX_TOASTS) box.firstElementChild.remove();
  const stay = action ? 12000 : kind === 'error' ? 9000 : 4000;
  setTimeout(() => item.classList.add('is-leaving'), stay);
  setTimeout(() => item.remove(), stay + 600);
  return item;
}

// A notice for a change that can be taken back: its "Undo" undoes exactly that change.
// Once the change has been taken back another way (Ctrl+Z), the notice no longer offers it.
export function undoableToast(text, entry) {
  const item = toast(text, 'success', { label: 'Undo', run: () => runUndo(entry) });
  entry.onDone?.(() => item.querySelector('.toast-action')?.remove());
}

async function runUndo(entry) {
  try {
    const done = await undo(entry);
    if (done) toast(`Undone: ${done.label}.`, 'info');
    else if (!entry) toast('There is nothing to undo.', 'info');
  } catch (error) {
    showError('That could not be undone', error);
  }
}

export function showError(what, error) {
  toast(`${what}: ${error && error.message ? error.message : error}`, 'error');
}

// Ctrl+Z outside text fields takes back the latest change.
export function initUndoKeys() {
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key.toLowerCase() !== 'z') return;
    // Text fields keep their own undo; an open dialog is answered first.
    if (event.target.closest('input[type=text], input[type=search], input[type=number], textarea, dialog')) return;
    event.preventDefault();
    if (canUndo()) runUndo(null);
  });
}

// A question with several answers: choices are [value, label] pairs, the last the main one.
// Resolves with the chosen value, or null on Cancel or Escape.
export function choiceDialog(text, choices) {
  return new Promise((resolve) => {
    const buttons = choices.map(([value, label], i) =>
      h('button', { class: 'pw-button' + (i === choices.length - 1 ? ' pw-primary' : ''), value }, label),
    );
    const dialog = h(
      'dialog',
      { class: 'pw-dialog', 'aria-label': 'Pulsewright' },
      h(
        'form',
        { method: 'dialog' },
        h('header', { class: 'pw-dialog-title' }, 'Pulsewright'),
        h('div', { class: 'pw-dialog-body' }, h('p', { class: 'pw-message-text' }, text)),
        h(
          'footer',
          { class: 'pw-dialog-buttons' },
          h('button', { class: 'pw-button', value: '' }, 'Cancel'),
          ...buttons,
        ),
      ),
    );
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue || null);
      dialog.remove();
    });
    document.body.append(dialog);
    dialog.showModal();
    buttons[buttons.length - 1].focus();
  });
}

export function confirmDialog(text, okLabel) {
  return new Promise((resolve) => {
    const dialog = h(
      'dialog',
      { class: 'pw-dialog', 'aria-label': 'Pulsewright' },
      h(
        'form',
        { method: 'dialog' },
        h('header', { class: 'pw-dialog-title' }, 'Pulsewright'),
        h('div', { class: 'pw-dialog-body' }, h('p', { class: 'pw-message-text' }, text)),
        h(
          'footer',
          { class: 'pw-dialog-buttons' },
          h('button', { class: 'pw-button', value: 'no' }, 'Cancel'),
          h('button', { class: 'pw-button pw-primary danger', value: 'yes' }, okLabel),
        ),
      ),
    );
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue === 'yes');
      dialog.remove();
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

// The host's chooser is titled for its purpose ({ title, foldersOnly, start }), lists only
// folders when a folder is wanted, and starts where the user last chose one of its kind.
export function choosePath(purpose) {
  window.Pulsewright.setChooserPurpose?.(purpose);
  // The program's own window chooses with the desktop's dialogs, which pick one kind at a time.
  return selectPath({ foldersOnly: Boolean(purpose.foldersOnly), music: libraryPrefs.scanFolder || '' });
}
