// Version order for the update check. Only the leading digits of each dotted
// part count, and whatever follows the first "-" is ignored, so "1.0.0-rc"
// is the same release as "1.0.0".

function partsOf(version: string): number[] {
  const cut = version.split('-', 1)[0];
  return cut.split('.').map((part) => {
    const digits = /^\d+/u.exec(part);
    return digits ? Number(digits[0]) : 0;
  });
}

/** Negative when `a` is older than `b`, positive when newer, 0 when the same. */
export function compareVersions(a: string, b: string): number {
  const left = partsOf(a);
  const right = partsOf(b);
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return Math.sign(difference);
  }
  return 0;
}
