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
      setTimeout(() => {
        if (state === 'open') quitting = false;
      }, 5000);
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
    error:
      '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="11" fill="#e5484d"/><path d="M8 8l8 8M16 8l-8 8" stroke="#fff" stroke-width="2.4" stroke-linecap="round"/></svg>',
    logo: '<svg viewBox="0 0 48 48" aria-hidden="true"><defs><linearGradient id="pwg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#ff8a3d"/><stop offset="1" stop-color="#ff3d7f"/></linearGradient></defs><rect width="48" height="48" rx="12" fill="url(#pwg)"/><path d="M6 27h9l4-10 6 18 5-13 3 5h9" fill="none" stroke="#fff" stroke-width="3.2" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    folder:
      '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.3l2 2h8.7A1.5 1.5 0 0 1 21 8.5v9A1.5 1.5 0 0 1 19.5 19h-15A1.5 1.5 0 0 1 3 17.5z" fill="currentColor"/></svg>',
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
      const dialog = h(
        'dialog',
        { class: 'pw-dialog pw-message', 'aria-label': title },
        h('header', { class: 'pw-dialog-title' }, title),
        h(
          'div',
          { class: 'pw-dialog-body' },
          icon((options && options.icon) || 'error', 'pw-big-icon'),
          h('p', { class: 'pw-message-text' }, text),
        ),
        h('footer', { class: 'pw-dialog-buttons' }, okButton),
      );
      if (options && options.host) dialog.dataset.host = '1';
      const finish = () => {
        if (dialog.open) dialog.close();
        resolve(undefined);
      };
      okButton.addEventListener('click', finish);
      dialog.addEventListener('cancel', (event) => {
        event.preventDefault();
        finish();
      });
      showDialog(dialog, finish);
      okButton.focus();
    });
  }

  function showAbout() {
    return new Promise((resolve) => {
      const okButton = h('button', { class: 'pw-button pw-primary', type: 'button' }, 'OK');
      const dialog = h(
        'dialog',
        { class: 'pw-dialog pw-about', 'aria-label': 'About Pulsewright' },
        h('header', { class: 'pw-dialog-title' }, 'About Pulsewright'),
        h(
          'div',
          { class: 'pw-dialog-body' },
          icon('logo', 'pw-about-logo'),
          h(
            'div',
            {},
            h('p', { class: 'pw-about-name' }, 'Pulsewright Version 1.0'),
            h('p', { class: 'pw-about-line' }, 'Playlists that keep pace with your stride.'),
          ),
        ),
        h('footer', { class: 'pw-dialog-buttons' }, okButton),
      );
      const finish = () => {
        if (dialog.open) dialog.close();
        resolve();
      };
      okButton.addEventListener('click', finish);
      dialog.addEventListener('cancel', (event) => {
        event.preventDefault();
        finish();
      });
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
    const chooser = newChooser(chooserPurpose(startFolder, save));
    return new Promise((resolve) => {
      chooser.finish = (value) => {
        if (chooser.dialog.open) chooser.dialog.close();
        resolve(value);
      };
      showDialog(chooser.dialog, () => chooser.finish(chooserChoice(chooser)));
      wireChooser(chooser);
      browseChooser(chooser, chooser.start || '', true);
      focusChooserStart(chooser);
    });
  }

  // The save dialog of a playlist file, or what the page asked the next chooser to be (used once).
  function chooserPurpose(startFolder, save) {
    const asked = save ? {} : purpose || {};
    if (!save) purpose = null;
    return {
      save,
      title: save ? 'Export the playlist' : asked.title || 'Select File or Folder',
      foldersOnly: Boolean(asked.foldersOnly),
      start: asked.start || startFolder,
    };
  }

  // A chooser's state and its dialog, not yet shown.
  function newChooser(purposeOf) {
    const chooser = {
      ...purposeOf,
      folder: '',
      parent: '',
      home: '',
      selected: null, // entry name
      entries: [],
      showHidden: false,
      loading: 0,
      // Listings are answered in the order asked, but the user may type a path or ask for another
      // folder before one arrives: only the newest request is shown, and a path typed since it was
      // asked stays in the field.
      newestBrowse: 0,
      pathTyped: false,
      // Settles with whether the folder last asked for is the one shown.
      newestListing: Promise.resolve(false),
      finish: null,
    };
    buildChooserDialog(chooser);
    return chooser;
  }

  function buildChooserDialog(chooser) {
    const { save, foldersOnly, title } = chooser;
    chooser.pathInput = h('input', {
      class: 'pw-chooser-path',
      type: 'text',
      spellcheck: 'false',
      'aria-label': 'Folder',
    });
    chooser.upButton = h(
      'button',
      { class: 'pw-button pw-icon-button', type: 'button', title: 'Up one folder' },
      icon('up'),
    );
    chooser.homeButton = h(
      'button',
      { class: 'pw-button pw-icon-button', type: 'button', title: 'Home folder' },
      icon('home'),
    );
    chooser.list = h('div', {
      class: 'pw-chooser-list',
      role: 'listbox',
      tabindex: '0',
      'aria-label': foldersOnly ? 'Folders' : 'Folders and audio files',
    });
    chooser.status = h('div', { class: 'pw-chooser-status' });
    chooser.hiddenBox = h('input', { type: 'checkbox' });
    chooser.choiceText = h('div', { class: 'pw-chooser-choice' });
    chooser.selectButton = h('button', { class: 'pw-button pw-primary', type: 'button' }, save ? 'Save' : 'Select');
    chooser.nameInput = save
      ? h('input', { class: 'pw-chooser-file', type: 'text', spellcheck: 'false', value: save.name || '' })
      : null;
    const nameRow = save
      ? h('label', { class: 'pw-chooser-file-row' }, h('span', {}, 'File name'), chooser.nameInput)
      : null;
    chooser.cancelButton = h('button', { class: 'pw-button', type: 'button' }, 'Cancel');
    chooser.dialog = h(
      'dialog',
      { class: 'pw-dialog pw-chooser', 'aria-label': title },
      h('header', { class: 'pw-dialog-title' }, title),
      h('div', { class: 'pw-chooser-bar' }, chooser.upButton, chooser.homeButton, chooser.pathInput),
      chooser.list,
      nameRow,
      h(
        'div',
        { class: 'pw-chooser-filter' },
        h('span', {}, save ? 'Playlists (*.m3u8, *.m3u)' : foldersOnly ? 'Folders' : 'Audio Files (*.mp3,*.wma)'),
        h('label', { class: 'pw-check' }, chooser.hiddenBox, ' Show hidden'),
        chooser.status,
      ),
      h('footer', { class: 'pw-dialog-buttons' }, chooser.choiceText, chooser.cancelButton, chooser.selectButton),
    );
    chooser.dialog.dataset.host = '1';
  }

  // The host's paths: "/..." on Linux; "X:\\..." or "\\\\server\\..." on Windows, where "/"
  // separates too (js/fields.js says the same for the page's modules).
  const chooserJoin = (base, name) => {
    const windows = !base.startsWith('/');
    const ends = base.endsWith('/') || (windows && base.endsWith('\\'));
    return (ends ? base : base + (windows ? '\\' : '/')) + name;
  };

  function chooserVisible(chooser) {
    return chooser.entries.filter((e) => (chooser.showHidden || !e.n.startsWith('.')) && (!chooser.foldersOnly || e.d));
  }

  function chooserChoice(chooser) {
    if (chooser.save) return chooserJoin(chooser.folder, chooser.nameInput.value.trim());
    return chooser.selected == null ? chooser.folder : chooserJoin(chooser.folder, chooser.selected);
  }

  function renderChooser(chooser) {
    const { list, save, foldersOnly } = chooser;
    list.replaceChildren();
    const shown = chooserVisible(chooser);
    for (const entry of shown) list.append(chooserRow(chooser, entry));
    if (!shown.length && !chooser.loading)
      list.append(
        h(
          'div',
          { class: 'pw-chooser-empty', role: 'option', 'aria-disabled': 'true', 'aria-selected': 'false' },
          save ? 'No folders or playlists here.' : foldersOnly ? 'No folders here.' : 'No folders or audio files here.',
        ),
      );
    const choice = chooserChoice(chooser);
    chooser.choiceText.textContent = '\u200e' + choice + '\u200e';
    chooser.choiceText.title = choice;
    const selectedRow = list.querySelector('.is-selected');
    if (selectedRow) selectedRow.scrollIntoView({ block: 'nearest' });
  }

  function chooserRow(chooser, entry) {
    const isSelected = entry.n === chooser.selected;
    const row = h(
      'div',
      {
        class: 'pw-chooser-item' + (entry.d ? ' is-folder' : ' is-file') + (isSelected ? ' is-selected' : ''),
        role: 'option',
        'aria-selected': isSelected ? 'true' : 'false',
        'data-name': entry.n,
      },
      icon(entry.d ? 'folder' : 'note'),
      h('span', { class: 'pw-chooser-name' }, entry.n),
    );
    row.addEventListener('click', () => pickChooserEntry(chooser, entry.n));
    row.addEventListener('dblclick', () => {
      if (entry.d) browseChooser(chooser, chooserJoin(chooser.folder, entry.n));
      else {
        pickChooserEntry(chooser, entry.n);
        selectChooserShown(chooser);
      }
    });
    return row;
  }

  function browseChooser(chooser, path, fallback) {
    chooser.newestListing = readChooserFolder(chooser, path, fallback);
    return chooser.newestListing;
  }

  // Settles with whether this folder is now the one shown.
  async function readChooserFolder(chooser, path, fallback) {
    const request = ++chooser.newestBrowse;
    // A climb from a folder that has gone is no new request of the user's.
    if (!fallback) chooser.pathTyped = false;
    chooser.loading++;
    chooser.status.textContent = 'Reading…';
    const listing = await listFolder(path, chooser.save ? 'playlists' : undefined);
    chooser.loading--;
    if (!chooser.dialog.open || request !== chooser.newestBrowse) return false;
    if (!listing.ok) {
      // A stored folder that has gone: climb until something can be shown.
      if (fallback && listing.parent && listing.parent !== path) return browseChooser(chooser, listing.parent, true);
      chooser.status.textContent = listing.error || 'This folder cannot be read.';
      // The field still holds the path that failed: Select means it, not the folder below.
      if (!fallback) chooser.pathTyped = true;
      return false;
    }
    showChooserListing(chooser, listing);
    return true;
  }

  function showChooserListing(chooser, listing) {
    chooser.folder = listing.folder;
    chooser.parent = listing.parent;
    chooser.home = listing.home || chooser.home;
    chooser.entries = listing.entries
      .slice()
      .sort((a, b) => b.d - a.d || a.n.localeCompare(b.n, undefined, { sensitivity: 'base', numeric: true }));
    chooser.selected = null;
    if (!chooser.pathTyped) chooser.pathInput.value = chooser.folder;
    chooser.upButton.disabled = !chooser.parent;
    chooser.status.textContent = listing.truncated ? 'Showing the first ' + chooser.entries.length + ' entries.' : '';
    renderChooser(chooser);
    chooser.list.scrollTop = 0;
  }

  // Select means the folder in the field: one typed there is opened first and a listing still
  // on its way is waited for, so the choice is never the folder that was shown before.
  async function selectChooserShown(chooser) {
    if (chooser.pathTyped) browseChooser(chooser, chooser.pathInput.value);
    let asked;
    do {
      asked = chooser.newestListing;
      await asked;
    } while (asked !== chooser.newestListing);
    if (!chooser.dialog.open || chooser.pathTyped || !chooser.folder) return;
    if (chooser.save && !saveNameAccepted(chooser)) return;
    chooser.finish(chooserChoice(chooser));
  }

  // The save dialog's file name: one name in the folder shown, or a message and the focus on it.
  function saveNameAccepted(chooser) {
    const name = chooser.nameInput.value.trim();
    const separators = (chooser.folder || '/').startsWith('/') ? ['/'] : ['/', '\\'];
    const separator = separators.find((s) => name.includes(s));
    if (name && !separator && name !== '.' && name !== '..') return true;
    chooser.status.textContent = name
      ? `A file name cannot hold “${separator || name}”.`
      : 'Type a name for the playlist file.';
    chooser.nameInput.focus();
    return false;
  }

  // Picking in the list makes the list the choice again, over a path typed in the field.
  function pickChooserEntry(chooser, name) {
    chooser.selected = name;
    // In the save dialog a playlist picked is the file to write; a folder is only shown.
    if (chooser.save && !chooserVisible(chooser).find((e) => e.n === name)?.d) chooser.nameInput.value = name;
    if (chooser.pathTyped) {
      chooser.pathInput.value = chooser.folder;
      chooser.pathTyped = false;
    }
    renderChooser(chooser);
  }

  function wireChooser(chooser) {
    const { upButton, homeButton, pathInput, hiddenBox, selectButton, cancelButton, dialog, list } = chooser;
    upButton.addEventListener('click', () => chooser.parent && browseChooser(chooser, chooser.parent));
    homeButton.addEventListener('click', () => browseChooser(chooser, chooser.home || ''));
    pathInput.addEventListener('input', () => {
      chooser.pathTyped = true;
    });
    pathInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        browseChooser(chooser, pathInput.value);
      }
    });
    hiddenBox.addEventListener('change', () => {
      chooser.showHidden = hiddenBox.checked;
      renderChooser(chooser);
    });
    if (chooser.save) wireSaveName(chooser);
    selectButton.addEventListener('click', () => selectChooserShown(chooser));
    cancelButton.addEventListener('click', () => chooser.finish(null));
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      chooser.finish(null);
    });
    list.addEventListener('keydown', (event) => chooserListKey(chooser, event));
  }

  function wireSaveName(chooser) {
    chooser.nameInput.addEventListener('input', () => renderChooser(chooser));
    chooser.nameInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        selectChooserShown(chooser);
      }
    });
  }

  // Arrows move the selection, Enter opens a folder or selects, Backspace climbs.
  function chooserListKey(chooser, event) {
    const items = chooserVisible(chooser);
    const at = items.findIndex((e) => e.n === chooser.selected);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = Math.max(0, Math.min(items.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)));
      if (items[next]) pickChooserEntry(chooser, items[next].n);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const current = items[at];
      if (current && current.d) browseChooser(chooser, chooserJoin(chooser.folder, current.n));
      else selectChooserShown(chooser);
    } else if (event.key === 'Backspace') {
      event.preventDefault();
      if (chooser.parent) browseChooser(chooser, chooser.parent);
    }
  }

  function focusChooserStart(chooser) {
    if (chooser.save) {
      // The name is what is typed first; the part before its extension is ready to replace.
      const { nameInput } = chooser;
      nameInput.focus();
      nameInput.setSelectionRange(0, Math.max(0, nameInput.value.lastIndexOf('.')) || nameInput.value.length);
    } else {
      chooser.list.focus();
    }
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
      banner.append(
        'Pulsewright is now open in another tab. ',
        h(
          'button',
          {
            class: 'pw-button pw-primary',
            type: 'button',
            onclick: () => {
              setState('connecting');
              connect();
            },
          },
          'Use it here',
        ),
      );
    } else if (state === 'ended') {
      banner.append(
        icon('logo', 'pw-banner-logo'),
        h('div', {}, h('strong', {}, 'Pulsewright has closed.'), h('div', {}, 'You can close this tab.')),
      );
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Host behaviours

  document.addEventListener('contextmenu', (event) => event.preventDefault(), true);
  document.addEventListener(
    'keydown',
    (event) => {
      const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
      const withCtrl = event.ctrlKey || event.metaKey;
      if (key === 'F5' || key === 'F1' || (withCtrl && (key === 'o' || key === 'p' || key === 'n'))) {
        event.preventDefault();
        event.stopPropagation();
      }
    },
    true,
  );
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
    setChooserPurpose: (value) => {
      purpose = value || null;
    },
    messageBox: (text, title, options) => messageBox(text, title || 'Pulsewright', options),
    get state() {
      return state;
    },
  });

  // Connect once the document is complete, so that every page function exists before the host
  // can call one.
  if (document.readyState === 'complete') connect();
  else window.addEventListener('load', connect, { once: true });
  document.addEventListener('DOMContentLoaded', renderBanner);
})();
