// Small page state kept across reloads in the browser's storage: the library's sort, filter and
// folder, and the playlist builder. Storage can be full or switched off; the page then works
// without it.

const PREFIX = 'pulsewright.';

export function load(name, fallback) {
  try {
    const text = window.localStorage.getItem(PREFIX + name);
    return text == null ? fallback : { ...fallback, ...JSON.parse(text) };
  } catch {
    return fallback;
  }
}

export function save(name, value) {
  try {
    window.localStorage.setItem(PREFIX + name, JSON.stringify(value));
  } catch {
    // Not kept: the next reload starts from the defaults.
  }
}
