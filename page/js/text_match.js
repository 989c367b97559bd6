// What the library filter finds: words in the artist, title or path, ignoring case and accents
// ("cafe" finds "Café"), and tempos: "170" finds tracks near 170, within NEAR_BPM of it (or with
// 170 in their names), "160-180" finds tempos in that range. With half time asked for, a tempo range
// also finds the tracks at half of it (80-90 for 160-180).

const MARKS = /[\u0300-\u036f]/g;

// Lower case without accents; the form every search key and every filter word is compared in.
// eslint-disable-next-line no-control-regex -- every character of seven bits, NUL included
const ASCII = /^[\x00-\x7f]*$/;
// eslint-disable-next-line no-control-regex -- any character beyond seven bits
const NOT_ASCII = /[^\x00-\x7f]/;
export function fold(text) {
  const value = String(text ?? '');
  // Most names are plain ASCII: lower-casing is all they need, and much cheaper. Otherwise only the
  // part from the first other character on is decomposed: ASCII characters are left as they are
  // by NFD and never combine with what follows. Lower-casing still sees the whole text, as a final
  // sigma depends on the letters before it.
  if (ASCII.test(value)) return value.toLowerCase();
  const from = value.search(NOT_ASCII);
  return (value.slice(0, from) + value.slice(from).normalize('NFD').replace(MARKS, '')).toLowerCase();
}

// How near a tempo a number in the filter finds: a runner's 170 is any track they can run at 170,
// and a track a beat or two off is one they still can (the page says so beside the filter).
export const NEAR_BPM = 2;

const RANGE = /^(\d+(?:\.\d+)?)\s*(?:-|–|\.\.)\s*(\d+(?:\.\d+)?)$/;
const NUMBER = /^\d+(?:\.\d+)?$/;

// Parses filter text into words and tempo ranges. A range written with blanks ("160 - 180") is
// read as one range.
// terms: every word, tempo and range in the order typed, for narrows().
export function parseFilter(text) {
  const words = [];
  const ranges = [];
  const numbers = [];
  const terms = [];
  const compact = String(text ?? '')
    .trim()
    .replace(/(\d)\s*(-|–|\.\.)\s*(\d)/g, '$1$2$3');
  for (const word of compact.split(/\s+/).filter(Boolean)) {
    const range = RANGE.exec(word);
    if (range) {
      const [low, high] = [Number(range[1]), Number(range[2])].sort((a, b) => a - b);
      ranges.push({ low, high });
      terms.push({ text: word, word: false });
    } else if (NUMBER.test(word)) {
      const value = Number(word);
      numbers.push({ text: word, low: value - NEAR_BPM, high: value + NEAR_BPM });
      terms.push({ text: word, word: false });
    } else {
      words.push(fold(word));
      terms.push({ text: words[words.length - 1], word: true });
    }
  }
  return { words, ranges, numbers, terms, empty: !words.length && !ranges.length && !numbers.length };
}

// Whether every track that `next` keeps is one that `previous` kept (with the same half-time
// choice), so that filtering can start from the tracks found before. A track must match every
// term: terms may be added, and the last one may have been typed on if it is a word, since a word
// is found anywhere in the text ("strid" to "stride"). A number or range typed on finds other
// tempos ("1" to "17"), and a term taken away finds more.
export function narrows(previous, next) {
  const before = previous.terms;
  const now = next.terms;
  if (now.length < before.length) return false;
  return before.every((term, i) => {
    const other = now[i];
    if (term.word !== other.word) return false;
    if (term.text === other.text) return true;
    return term.word && i === before.length - 1 && other.text.startsWith(term.text);
  });
}

function inRange(bpm, low, high, halfTime) {
  if (!(bpm > 0)) return false;
  if (bpm >= low && bpm <= high) return true;
  return halfTime && bpm >= low / 2 && bpm <= high / 2;
}

// key: the track's folded artist, title and path, joined by line breaks or as a list of the three;
// bpm: its tempo or null.
export function matchesFilter(filter, key, bpm, halfTime = false) {
  if (typeof key === 'string') return matchesParts(filter, key, '', '', bpm, halfTime);
  return matchesParts(filter, key[0] ?? '', key[1] ?? '', key[2] ?? '', bpm, halfTime);
}

// matchesFilter with the key's three texts apart, as the table keeps them. A filter's words hold no
// line break, so the texts are matched as if joined by line breaks, without the joined copy.
export function matchesParts(filter, artist, title, path, bpm, halfTime = false) {
  for (const word of filter.words) {
    if (!artist.includes(word) && !title.includes(word) && !path.includes(word)) return false;
  }
  for (const range of filter.ranges) if (!inRange(bpm, range.low, range.high, halfTime)) return false;
  for (const { low, high, text } of filter.numbers) {
    if (!inRange(bpm, low, high, halfTime) && !artist.includes(text) && !title.includes(text) && !path.includes(text)) {
      return false;
    }
  }
  return true;
}

// The rows (indexes into the columns, ascending) whose artist, title or path holds every word: of
// the candidates (ascending), or of all rows when there are none. The common case of a filter
// being typed, in plain loops (one for each case, so that neither is slowed by the other); the
// rows are a typed array, which the garbage collector does not walk through.
export function rowsHoldingWords(words, artists, titles, paths, candidates = null) {
  const holds = (row) => {
    for (let w = 0; w < words.length; w++) {
      const word = words[w];
      if (!artists[row].includes(word) && !titles[row].includes(word) && !paths[row].includes(word)) return false;
    }
    return true;
  };
  const rows = new Int32Array(candidates ? candidates.length : artists.length);
  let kept = 0;
  if (candidates) {
    for (let i = 0; i < candidates.length; i++) if (holds(candidates[i])) rows[kept++] = candidates[i];
  } else {
    for (let row = 0; row < artists.length; row++) if (holds(row)) rows[kept++] = row;
  }
  return rows.slice(0, kept);
}
