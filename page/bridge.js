// bridge.js: the page's side of the host connection.
//
// - window.external: the host's four members, CB_IsOurPulsewright, CB_Close, CB_CustomFunction
//   and InvokeFunc. Each returns a Promise of the member's result (a call cannot block a page).
// - Host calls of page functions ({"t":"call"}) are answered with the function's result and its
//   type, so the host can tell a string from anything else. A function that returns a Promise
//   (an async function) is answered when the Promise settles, with the settled value; a rejected
//   Promise or a throw answers as a failed call.
// - Text: the host writes file names that are not valid UTF-8 with one lone surrogate
//   (U+DC80..U+DCFF) per byte; JavaScript keeps such strings as they are and JSON.stringify writes
//   them back as \udcXX escapes, so they reach the host as the same bytes. Never normalise,
//   re-encode or "clean" a path the host gave: hand it back as it came.
// - Host behaviours: no context menu; F1, F5, Ctrl+O, Ctrl+P and Ctrl+N do nothing; window.alert
//   shows the page's own dialog titled "Pulsewright" with an error icon and one OK button; an About
//   box; the host's message box and folder chooser (pwMessageBox, pwChooseFolder).
// - Reconnects by itself when the socket drops, except after the program ended (CB_Close) or
//   when another tab took over (then it offers to take the page back).
(function () {
  'use strict';

  const RECONNECT_MIN_MS = 300;
  const RECONNECT_MAX_MS = 5000;
  const REPLACED_CODE = 4001;

  let socket = null;
  let connected = false;
  let everConnected = false;
  let state = 'connecting'; // connecting | open | reconnecting | replaced | ended
  let retryDelay = RECONNECT_MIN_MS;
  let quitting = false;
  let nextId = 1;
  const waiting = new Map(); // invoke id -> {resolve, reject}
  const listings = new Map(); // listing id -> resolve
  const outbox = []; // messages made before the socket opened

  // ---------------------------------------------------------------------------------------------
  // Events for the page

  function emit(name, detail) {
    window.dispatchEvent(new CustomEvent('pulsewright:' + name, { detail }));
  }

  function setState(next) {
    state = next;
    document.documentElement.dataset.connection = next;
    emit('connection', { state: next });
    renderBanner();
  }

  // ---------------------------------------------------------------------------------------------
  // The socket

  function send(message) {
    const text = JSON.stringify(message);
    if (connected) socket.send(text);
    else outbox.push(text);
  }

  function connect() {
    const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
    socket = new WebSocket(url);
    socket.addEventListener('open', () => {
      connected = true;
      everConnected = true;
      retryDelay = RECONNECT_MIN_MS;
      setState('open');
      while (outbox.length) socket.send(outbox.shift());
      emit('connected', {});
    });
    socket.addEventListener('message', (event) => onMessage(event.data));
    socket.addEventListener('close', (event) => {
      connected = false;
      socket = null;
      failWaiting(new Error('The connection to Pulsewright was lost.'));
      closeDialogs();
      if (quitting) {
        setState('ended');
        emit('ended', {});
      } else if (event.code === REPLACED_CODE) {
        setState('replaced');
      } else {
        setState(everConnected ? 'reconnecting' : 'connecting');
        setTimeout(connect, retryDelay);
        retryDelay = Math.min(RECONNECT_MAX_MS, retryDelay * 2);
      }
    });
  }

  function failWaiting(error) {
    for (const { reject } of waiting.values()) reject(error);
    waiting.clear();
    for (const resolve of listings.values()) {
      resolve({ ok: false, error: 'The connection to Pulsewright was lost.', entries: [] });
    }
    listings.clear();
  }

  function onMessage(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      console.error('Pulsewright: a message that is not JSON', e);
      return;
    }
    switch (message.t) {
      case 'call':
        answerCall(message);
        break;
      case 'result': {
        const call = waiting.get(message.id);
        if (!call) return;
        waiting.delete(message.id);
        if ('error' in message) call.reject(new Error(message.error));
        else call.resolve(message.value);
        break;
      }
      case 'listing': {
        const resolve = listings.get(message.id);
        if (resolve) {
          listings.delete(message.id);
          resolve(message);
        }
        break;
      }
      case 'endDialog':
        endTopDialog();
        break;
      case 'replaced':
        break; // the close that follows says it
      case 'error':
        console.warn('Pulsewright refused a message:', message.message);
        break;
      default:
        console.warn('Pulsewright: unknown message', message.t);
    }
  }

  function typeName(value) {
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'array';
    return typeof value;
  }

  async function answerCall(message) {
    const reply = { t: 'reply', id: message.id };
    try {
      const fn = window[message.fn];
      if (typeof fn !== 'function') throw new Error(message.fn + ' is not a function of the page');
      let value = fn.apply(window, Array.isArray(message.args) ? message.args : []);
      if (value && typeof value.then === 'function') value = await value;
      reply.ok = true;
      reply.type = typeName(value);
      if (typeof value === 'string') reply.value = value;
    } catch (error) {
      console.error('Pulsewright: page function ' + message.fn + ' failed', error);
      reply.ok = false;
      reply.error = String((error && error.message) || error);
    }
    if (connected) socket.send(JSON.stringify(reply));
  }

  function invoke(member, args) {
    if (state === 'ended') return Promise.reject(new Error('Pulsewright has ended.'));
    if (state === 'replaced') {
      return Promise.reject(new Error('Pulsewright is open in another tab.'));
    }
    return new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      send({ t: 'invoke', id, member, args });
    });
  }

  // files: 'playlists' lists the playlist files beside the folders, else the audio files.
  function listFolder(path, files) {
    return new Promise((resolve) => {
      const id = nextId++;
      listings.set(id, resolve);
      send(files ? { t: 'list', id, path, files } : { t: 'list', id, path });
    });
  }

  const external = Object.freeze({
    CB_IsOurPulsewright: () => invoke('CB_IsOurPulsewright', []),
    CB_Close: () => {
      quitting = true;
      // When the host only closed a dialog, it goes on running; stop waiting for the end then.
      setTimeout(() => { if (state === 'open') quitting = false; }, 5000);
      return invoke('CB_Close', []).catch(() => null);
    },
    CB_CustomFunction: () => invoke('CB_CustomFunction', []),
    InvokeFunc: (command) => invoke('InvokeFunc', [String(command)]),
  });
  Object.defineProperty(window, 'external', { value: external, configurable: false, writable: false });

  // ---------------------------------------------------------------------------------------------
  // Dialogs: the host's message box, the About box and the folder chooser. Each is a modal
  // <dialog>; the host's endDialog closes the topmost one as if OK had been pressed.

  const open = []; // {element, ok()}

  // The page's one element builder; the views' modules take it from window.Pulsewright (js/dom.js).
  // attributes: "class", "text" (the text content), "on<event>" (a listener), else an attribute
  // (true: present, false or null: left out); children: nodes or texts, null skipped.
  function h(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (value !== false && value != null) node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children) {
      if (child != null) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  const ICONS = {
    error: '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="11" fill="#e5484d"/><path d="M8 8l8 8M16 8l-8 8" stroke="#fff" stroke-width="2.4" stroke-linecap="round"/></svg>',
    logo: '<svg viewBox="0 0 48 48" aria-hidden="true"><defs><linearGradient id="pwg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#ff8a3d"/><stop offset="1" stop-color="#ff3d7f"/></linearGradient></defs><rect width="48" height="48" rx="12" fill="url(#pwg)"/><path d="M6 27h9l4-10 6 18 5-13 3 5h9" fill="none" stroke="#fff" stroke-width="3.2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    folder: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.3l2 2h8.7A1.5 1.5 0 0 1 21 8.5v9A1.5 1.5 0 0 1 19.5 19h-15A1.5 1.5 0 0 1 3 17.5z" fill="currentColor"/></svg>',
    note: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 17.5a2.5 2.5 0 1 1-2-2.45V5l11-2v11.5a2.5 2.5 0 1 1-2-2.45V6.4l-7 1.3z" fill="currentColor"/></svg>',
    up: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 5l-6 6h4v8h4v-8h4z" fill="currentColor"/></svg>',
    home: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 4l8 7h-2.5v8h-4v-5h-3v5h-4v-8H4z" fill="currentColor"/></svg>',
  };

  function icon(name, className) {
    const span = h('span', { class: 'pw-icon ' + (className || '') });
    span.innerHTML = ICONS[name];
    return span;
  }

  function showDialog(dialog, ok) {
    document.body.append(dialog);
    const entry = { element: dialog, ok };
    open.push(entry);
    dialog.addEventListener('close', () => {
      const at = open.indexOf(entry);
      if (at >= 0) open.splice(at, 1);
      dialog.remove();
    });
    dialog.showModal();
    return entry;
  }

  function endTopDialog() {
    const top = open[open.length - 1];
    if (top) top.ok();
  }

  function closeDialogs() {
    // Host dialogs answer the host; with the socket gone nobody waits for them.
    for (const entry of open.slice()) {
      if (entry.element.dataset.host === '1') entry.element.close();
    }
  }

  function messageBox(text, title, options) {
    return new Promise((resolve) => {
      const okButton = h('button', { class: 'pw-button pw-primary', type: 'button' }, 'OK');
      const dialog = h('dialog', { class: 'pw-dialog pw-message', 'aria-label': title },
        h('header', { class: 'pw-dialog-title' }, title),
        h('div', { class: 'pw-dialog-body' }, icon((options && options.icon) || 'error', 'pw-big-icon'),
          h('p', { class: 'pw-message-text' }, text)),
        h('footer', { class: 'pw-dialog-buttons' }, okButton));
      if (options && options.host) dialog.dataset.host = '1';
      const finish = () => { if (dialog.open) dialog.close(); resolve(undefined); };
      okButton.addEventListener('click', finish);
      dialog.addEventListener('cancel', (event) => { event.preventDefault(); finish(); });
      showDialog(dialog, finish);
      okButton.focus();
    });
  }

  function showAbout() {
    return new Promise((resolve) => {
      const okButton = h('button', { class: 'pw-button pw-primary', type: 'button' }, 'OK');
      const dialog = h('dialog', { class: 'pw-dialog pw-about', 'aria-label': 'About Pulsewright' },
        h('header', { class: 'pw-dialog-title' }, 'About Pulsewright'),
        h('div', { class: 'pw-dialog-body' }, icon('logo', 'pw-about-logo'),
          h('div', {},
            h('p', { class: 'pw-about-name' }, 'Pulsewright Version 1.0'),
            h('p', { class: 'pw-about-line' }, 'Playlists that keep pace with your stride.'))),
        h('footer', { class: 'pw-dialog-buttons' }, okButton));
      const finish = () => { if (dialog.open) dialog.close(); resolve(); };
      okButton.addEventListener('click', finish);
      dialog.addEventListener('cancel', (event) => { event.preventDefault(); finish(); });
      showDialog(dialog, finish);
      okButton.focus();
    });
  }

  // What the page asked the next chooser to be (setChooserPurpose): its title, whether it lists
  // folders only, and where it starts when the page knows better than the host's last folder.
  let purpose = null;

  // The folder chooser: folders and the audio files of the filter, starting in startFolder.
  // Resolves with the folder shown, or the item selected in it; with null on cancel.
  // save: { name } makes it the save dialog of a playlist file: folders and playlist files, a file
  // name box holding name, resolving with the path to write.
  function chooseFolder(startFolder, save = null) {
    const asked = save ? {} : (purpose || {});
    if (!save) purpose = null;
    const title = save ? 'Export the playlist' : (asked.title || 'Select File or Folder');
    const foldersOnly = Boolean(asked.foldersOnly);
    if (asked.start) startFolder = asked.start;
    return new Promise((resolve) => {
      let folder = '';
      let parent = '';
      let home = '';
      let selected = null; // entry name
      let entries = [];
      let showHidden = false;
      let loading = 0;
      // Listings are answered in the order asked, but the user may type a path or ask for another
      // folder before one arrives: only the newest request is shown, and a path typed since it was
      // asked stays in the field.
      let newestBrowse = 0;
      let pathTyped = false;

      const pathInput = h('input', { class: 'pw-chooser-path', type: 'text', spellcheck: 'false',
        'aria-label': 'Folder' });
      const upButton = h('button', { class: 'pw-button pw-icon-button', type: 'button', title: 'Up one folder' }, icon('up'));
      const homeButton = h('button', { class: 'pw-button pw-icon-button', type: 'button', title: 'Home folder' }, icon('home'));
      const list = h('div', { class: 'pw-chooser-list', role: 'listbox', tabindex: '0', 'aria-label': foldersOnly ? 'Folders' : 'Folders and audio files' });
      const status = h('div', { class: 'pw-chooser-status' });
      const hiddenBox = h('input', { type: 'checkbox' });
      const visible = () => entries.filter((e) => (showHidden || !e.n.startsWith('.')) && (!foldersOnly || e.d));
      const choiceText = h('div', { class: 'pw-chooser-choice' });
      const selectButton = h('button', { class: 'pw-button pw-primary', type: 'button' }, save ? 'Save' : 'Select');
      const nameInput = save ? h('input', { class: 'pw-chooser-file', type: 'text', spellcheck: 'false', value: save.name || '' }) : null;
      const nameRow = save ? h('label', { class: 'pw-chooser-file-row' }, h('span', {}, 'File name'), nameInput) : null;
      const cancelButton = h('button', { class: 'pw-button', type: 'button' }, 'Cancel');
      const dialog = h('dialog', { class: 'pw-dialog pw-chooser', 'aria-label': title },
        h('header', { class: 'pw-dialog-title' }, title),
        h('div', { class: 'pw-chooser-bar' }, upButton, homeButton, pathInput),
        list,
        nameRow,
        h('div', { class: 'pw-chooser-filter' },
          h('span', {}, save ? 'Playlists (*.m3u8, *.m3u)' : foldersOnly ? 'Folders' : 'Audio Files (*.mp3,*.wma)'),
          h('label', { class: 'pw-check' }, hiddenBox, ' Show hidden'),
          status),
        h('footer', { class: 'pw-dialog-buttons' }, choiceText, cancelButton, selectButton));
      dialog.dataset.host = '1';

      const join = (base, name) => (base.endsWith('/') ? base : base + '/') + name;
      const choice = () => (save ? join(folder, nameInput.value.trim())
        : selected == null ? folder : join(folder, selected));

      function render() {
        list.replaceChildren();
        const shown = visible();
        for (const entry of shown) {
          const row = h('div', {
            class: 'pw-chooser-item' + (entry.d ? ' is-folder' : ' is-file') + (entry.n === selected ? ' is-selected' : ''),
            role: 'option', 'aria-selected': entry.n === selected ? 'true' : 'false', 'data-name': entry.n,
          }, icon(entry.d ? 'folder' : 'note'), h('span', { class: 'pw-chooser-name' }, entry.n));
          row.addEventListener('click', () => pick(entry.n));
          row.addEventListener('dblclick', () => {
            if (entry.d) browse(join(folder, entry.n));
            else { pick(entry.n); selectShown(); }
          });
          list.append(row);
        }
        if (!shown.length && !loading) list.append(h('div', { class: 'pw-chooser-empty', role: 'option', 'aria-disabled': 'true', 'aria-selected': 'false' }, save ? 'No folders or playlists here.' : foldersOnly ? 'No folders here.' : 'No folders or audio files here.'));
        choiceText.textContent = '\u200e' + choice() + '\u200e';
        choiceText.title = choice();
        const selectedRow = list.querySelector('.is-selected');
        if (selectedRow) selectedRow.scrollIntoView({ block: 'nearest' });
      }

      // Settles with whether the folder last asked for is the one shown.
      let newestListing = Promise.resolve(false);
      function browse(path, fallback) {
        newestListing = readFolder(path, fallback);
        return newestListing;
      }

      async function readFolder(path, fallback) {
        const request = ++newestBrowse;
        // A climb from a folder that has gone is no new request of the user's.
        if (!fallback) pathTyped = false;
        loading++;
        status.textContent = 'Reading…';
        const listing = await listFolder(path, save ? 'playlists' : undefined);
        loading--;
        if (!dialog.open || request !== newestBrowse) return false;
        if (!listing.ok) {
          // A stored folder that has gone: climb until something can be shown.
          if (fallback && listing.parent && listing.parent !== path) return browse(listing.parent, true);
          status.textContent = listing.error || 'This folder cannot be read.';
          // The field still holds the path that failed: Select means it, not the folder below.
          if (!fallback) pathTyped = true;
          return false;
        }
        folder = listing.folder;
        parent = listing.parent;
        home = listing.home || home;
        entries = listing.entries.slice().sort((a, b) => (b.d - a.d) ||
          a.n.localeCompare(b.n, undefined, { sensitivity: 'base', numeric: true }));
        selected = null;
        if (!pathTyped) pathInput.value = folder;
        upButton.disabled = !parent;
        status.textContent = listing.truncated ? 'Showing the first ' + entries.length + ' entries.' : '';
        render();
        list.scrollTop = 0;
        return true;
      }

      // Select means the folder in the field: one typed there is opened first and a listing still
      // on its way is waited for, so the choice is never the folder that was shown before.
      async function selectShown() {
        if (pathTyped) browse(pathInput.value);
        let asked;
        do {
          asked = newestListing;
          await asked;
        } while (asked !== newestListing);
        if (!dialog.open || pathTyped || !folder) return;
        if (save) {
          const name = nameInput.value.trim();
          if (!name || name.includes('/') || name === '.' || name === '..') {
            status.textContent = name ? 'A file name cannot hold “/”.' : 'Type a name for the playlist file.';
            nameInput.focus();
            return;
          }
        }
        finish(choice());
      }

      // Picking in the list makes the list the choice again, over a path typed in the field.
      function pick(name) {
        selected = name;
        // In the save dialog a playlist picked is the file to write; a folder is only shown.
        if (save && !visible().find((e) => e.n === name)?.d) nameInput.value = name;
        if (pathTyped) {
          pathInput.value = folder;
          pathTyped = false;
        }
        render();
      }

      const finish = (value) => {
        if (dialog.open) dialog.close();
        resolve(value);
      };
      const entry = showDialog(dialog, () => finish(choice()));
      upButton.addEventListener('click', () => parent && browse(parent));
      homeButton.addEventListener('click', () => browse(home || ''));
      pathInput.addEventListener('input', () => { pathTyped = true; });
      pathInput.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') { event.preventDefault(); browse(pathInput.value); }
      });
      hiddenBox.addEventListener('change', () => { showHidden = hiddenBox.checked; render(); });
      if (save) {
        nameInput.addEventListener('input', render);
        nameInput.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') { event.preventDefault(); selectShown(); }
        });
      }
      selectButton.addEventListener('click', selectShown);
      cancelButton.addEventListener('click', () => finish(null));
      dialog.addEventListener('cancel', (event) => { event.preventDefault(); finish(null); });
      list.addEventListener('keydown', (event) => {
        const items = visible();
        const at = items.findIndex((e) => e.n === selected);
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          const next = Math.max(0, Math.min(items.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)));
          if (items[next]) pick(items[next].n);
        } else if (event.key === 'Enter') {
          event.preventDefault();
          const current = items[at];
          if (current && current.d) browse(join(folder, current.n));
          else selectShown();
        } else if (event.key === 'Backspace') {
          event.preventDefault();
          if (parent) browse(parent);
        }
      });
      void entry;
      browse(startFolder || '', true);
      if (save) {
        // The name is what is typed first; the part before its extension is ready to replace.
        nameInput.focus();
        nameInput.setSelectionRange(0, Math.max(0, nameInput.value.lastIndexOf('.')) || nameInput.value.length);
      } else {
        list.focus();
      }
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Connection banner and the end screen

  let banner = null;
  function renderBanner() {
    if (!document.body) return;
    if (!banner) {
      banner = h('div', { class: 'pw-banner', role: 'status', 'aria-live': 'polite' });
      document.body.append(banner);
    }
    banner.replaceChildren();
    banner.className = 'pw-banner is-' + state;
    if (state === 'reconnecting') {
      banner.append(h('span', { class: 'pw-spinner' }), 'The connection to Pulsewright was lost. Reconnecting…');
    } else if (state === 'replaced') {
      banner.append('Pulsewright is now open in another tab. ',
        h('button', { class: 'pw-button pw-primary', type: 'button', onclick: () => { setState('connecting'); connect(); } }, 'Use it here'));
    } else if (state === 'ended') {
      banner.append(icon('logo', 'pw-banner-logo'),
        h('div', {}, h('strong', {}, 'Pulsewright has closed.'), h('div', {}, 'You can close this tab.')));
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Host behaviours

  document.addEventListener('contextmenu', (event) => event.preventDefault(), true);
  document.addEventListener('keydown', (event) => {
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const withCtrl = event.ctrlKey || event.metaKey;
    if (key === 'F5' || key === 'F1' || (withCtrl && (key === 'o' || key === 'p' || key === 'n'))) {
      event.preventDefault();
      event.stopPropagation();
    }
  }, true);
  window.addEventListener('help', (event) => event.preventDefault(), true);

  window.alert = function (message) {
    messageBox(message === undefined ? '' : String(message), 'Pulsewright');
  };

  // Page functions the host calls for its own dialogs.
  window.pwMessageBox = (text, title) => messageBox(text, title, { host: true }).then(() => undefined);
  window.pwChooseFolder = (startFolder) => chooseFolder(startFolder);
  window.pwChooseSaveFile = (startFolder, name) => chooseFolder(startFolder, { name });

  window.Pulsewright = Object.freeze({
    h,
    showAbout,
    // { title, foldersOnly, start }: what the next host chooser is for; used once.
    setChooserPurpose: (value) => { purpose = value || null; },
    messageBox: (text, title, options) => messageBox(text, title || 'Pulsewright', options),
    get state() { return state; },
  });

  // Connect once the document is complete, so that every page function exists before the host
  // can call one.
  if (document.readyState === 'complete') connect();
  else window.addEventListener('load', connect, { once: true });
  document.addEventListener('DOMContentLoaded', renderBanner);
})();
