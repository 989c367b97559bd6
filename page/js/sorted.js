// Incremental ordering of large lists: new items are sorted among themselves and merged into an
// already sorted list in one pass, so a library arriving in batches is never sorted whole again.

// Returns a new array: sorted (ordered by compare) merged with additions (any order).
export function mergeSorted(sorted, additions, compare) {
  if (!additions.length) return sorted;
  const extra = additions.slice().sort(compare);
  if (!sorted.length) return extra;
  const out = new Array(sorted.length + extra.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < sorted.length && j < extra.length) {
    out[k++] = compare(extra[j], sorted[i]) < 0 ? extra[j++] : sorted[i++];
  }
  while (i < sorted.length) out[k++] = sorted[i++];
  while (j < extra.length) out[k++] = extra[j++];
  return out;
}
