#!/usr/bin/env bash
# ./ludra service publish FILE [--version V] [--notes TEXT] [--target T] [--releases DIR]
# Puts an installer into the service's release folder and records it in
# release.json with its SHA-256 and size. The service reads that file on every
# request, so it is replaced whole (written aside, then renamed) and never seen
# half written.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf 'ludra: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }
USAGE="usage: ./ludra service publish FILE [--version V] [--notes TEXT] [--target linux-x86_64] [--releases DIR]"

file="" version="" notes="" notes_given="" target="linux-x86_64" releases="$ROOT/data/releases"
while [ $# -gt 0 ]; do
  case "$1" in
    --version | --notes | --target | --releases)
      [ $# -ge 2 ] || die "$1 needs a value ($USAGE)"
      case "$1" in
        --version) version="$2" ;;
        --notes) notes="$2"; notes_given=1 ;;
        --target) target="$2" ;;
        --releases) releases="$2" ;;
      esac
      shift 2 ;;
    -h | --help) printf '%s\n' "$USAGE"; exit 0 ;;
    -*) die "unknown option '$1' ($USAGE)" ;;
    *)
      [ -z "$file" ] || die "one file at a time ($USAGE)"
      file="$1"; shift ;;
  esac
done
[ -n "$file" ] || die "$USAGE"
[ -f "$file" ] && [ -r "$file" ] || die "cannot read '$file'"

# The same rule the service keeps for the names it serves under /dl/.
name="$(basename -- "$file")"
plain='^[A-Za-z0-9_-][A-Za-z0-9._-]{0,199}$'
[[ "$name" =~ $plain ]] || die "'$name' is not a plain file name (letters, digits, '.', '_' and '-', not starting with '.')"
[[ "$target" =~ ^[a-z0-9][a-z0-9_-]{0,63}$ ]] || die "--target must be a platform name such as linux-x86_64, not '$target'"

if [ -z "$version" ]; then
  if [[ "$name" =~ ^ludra_([^_]+)_[^_]+\.deb$ ]]; then
    version="${BASH_REMATCH[1]}"
  else
    die "no version in the name '$name' (ludra_VERSION_ARCH.deb); give it with --version"
  fi
fi
[[ "$version" =~ ^[0-9A-Za-z][0-9A-Za-z.+~-]{0,63}$ ]] || die "'$version' is not a version (e.g. 0.18.0)"

mkdir -p "$releases/files"
# Copied aside and renamed in, so the service never hands out half a file.
tmp="$(mktemp "$releases/files/.publish.XXXXXX")"
trap 'rm -f "$tmp" "${json_tmp:-}"' EXIT
cp -- "$file" "$tmp"
sha256="$(sha256sum -- "$tmp" | cut -d' ' -f1)"
size="$(stat -c %s -- "$tmp")"
chmod 644 "$tmp"
mv -f -- "$tmp" "$releases/files/$name"

json_tmp="$(mktemp "$releases/.release.json.XXXXXX")"
# Another platform of the same version stays published beside this one; a new
# version starts afresh.
RELEASE_OLD="$releases/release.json" RELEASE_VERSION="$version" RELEASE_NOTES="$notes" \
RELEASE_NOTES_GIVEN="$notes_given" RELEASE_TARGET="$target" RELEASE_FILE="$name" RELEASE_SHA256="$sha256" \
RELEASE_SIZE="$size" node -e '
  const fs = require("node:fs");
  const e = process.env;
  let old = {};
  try { old = JSON.parse(fs.readFileSync(e.RELEASE_OLD, "utf8")); } catch {}
  const same = old && typeof old === "object" && old.version === e.RELEASE_VERSION;
  const platforms = same && old.platforms && typeof old.platforms === "object" ? old.platforms : {};
  platforms[e.RELEASE_TARGET] = { file: e.RELEASE_FILE, sha256: e.RELEASE_SHA256, size: Number(e.RELEASE_SIZE) };
  const notes = e.RELEASE_NOTES_GIVEN || !same || typeof old.notes !== "string" ? e.RELEASE_NOTES : old.notes;
  process.stdout.write(JSON.stringify({ version: e.RELEASE_VERSION, notes, platforms }, null, 2) + "\n");
' >"$json_tmp"
chmod 644 "$json_tmp"
mv -f -- "$json_tmp" "$releases/release.json"
printf 'published %s %s for %s: %s (%s bytes, sha256 %s)\n' "$name" "$version" "$target" \
  "$releases/files/$name" "$size" "$sha256"
