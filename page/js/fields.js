// Field records: "|" + one letter + value, repeated; the host's format for arguments and
// notifications. There is no escape, so a value can never hold "|".

// Reads a record: empty pieces are skipped and the last field of a letter wins.
export function parseFields(text) {
  const fields = {};
  for (const piece of String(text ?? '').split('|')) {
    if (piece) fields[piece[0]] = piece.slice(1);
  }
  return fields;
}

// Writes a record from [letter, value] pairs in the given order.
export function fields(...pairs) {
  return pairs.map(([letter, value]) => '|' + letter + String(value ?? '')).join('');
}

// Text the user typed, made safe for a field value (as the host's own writers do).
export function fieldText(text) {
  return String(text ?? '').replace(/\|/g, ':');
}

// A number in the host's "%f" form (six decimals, a point).
export function decimal(value) {
  return Number(value).toFixed(6);
}

// The longest leading decimal number, as the host reads numbers; NaN when there is none.
export function leadingNumber(text) {
  const match = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(String(text ?? ''));
  return match ? Number(match[0]) : NaN;
}

export function formatLength(seconds) {
  if (seconds == null || !Number.isFinite(seconds) || seconds <= 0) return '';
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function formatBpm(bpm) {
  if (bpm == null || !Number.isFinite(bpm)) return '';
  return (Math.round(bpm * 10) / 10).toFixed(1);
}

export function formatDuration(ms) {
  if (!Number.isFinite(ms) || ms < 0) return '';
  const seconds = Math.round(ms / 1000);
  if (seconds < 10) return 'a few seconds';
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

// Paths are the host system's own: "/..." on Linux; "X:\..." or "\\server\..." on Windows, where
// "/" separates folders as well as "\".
function windowsPath(path) {
  return !path.startsWith('/');
}

function lastSeparator(path) {
  return windowsPath(path) ? Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) : path.lastIndexOf('/');
}

// The separator the host writes after folder.
export function separatorOf(folder) {
  return windowsPath(folder) ? '\\' : '/';
}

// folder with a separator at its end (as it is when it already has one).
export function folderWithSeparator(folder) {
  return lastSeparator(folder) === folder.length - 1 ? folder : folder + separatorOf(folder);
}

export function joinPath(folder, name) {
  return folderWithSeparator(folder) + name;
}

export function dirname(path) {
  const at = lastSeparator(path);
  if (at < 0) return '';
  if (!windowsPath(path)) return at === 0 ? '/' : path.slice(0, at);
  return path[at - 1] === ':' ? path.slice(0, at + 1) : path.slice(0, at); // "C:\" keeps its root
}

export function basename(path) {
  return path.slice(lastSeparator(path) + 1);
}

// The artist and title the page shows for a track. A file without a title tag is stored with an
// artist made from its file name (blanks for "_", the extension dropped) and no title; the page
// shows one clean name, the file name without its extension, as the title, and no artist. The
// stored row keeps what it holds.
export function shownNames(artist, title, path) {
  if (title || !path) return { artist, title };
  const file = basename(path);
  const dot = file.lastIndexOf('.');
  const stem = dot > 0 ? file.slice(0, dot) : file;
  let madeFromName = file.replace(/_/g, ' ');
  if (madeFromName.length > 4) madeFromName = madeFromName.slice(0, -4);
  const fromName = !artist || [madeFromName, stem].some((name) => name.toLowerCase() === artist.toLowerCase());
  return { artist: fromName ? '' : artist, title: stem };
}
