#!/usr/bin/env bash
# Makes the Debian package of the desktop program from build/ludra-app:
# build/package/ludra_VERSION_amd64.deb. `./ludra package` builds the program
# first; this script only packs what is built. The interface and the analysis
# module are inside the executable, so the program is one file.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
say() { printf 'ludra: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

program=build/ludra-app
[ -x "$program" ] || die "$program is missing; ./ludra package builds it"
# The one version of the build, the one the interface reports too.
version="$(node -p 'require("./package.json").version')"
[[ "$version" =~ ^[0-9][0-9A-Za-z.+~-]*$ ]] || die "package.json holds no usable version ('$version')"
arch=amd64
out=build/package
deb="$out/ludra_${version}_${arch}.deb"

stage="$(mktemp -d "${TMPDIR:-/tmp}/ludra-package.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
install -d "$root/DEBIAN" "$root/usr/lib/ludra" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/icons/hicolor/scalable/apps" "$root/usr/share/icons/hicolor/256x256/apps"
# Without its symbols the program is a fraction of the size.
install -m 755 "$program" "$root/usr/lib/ludra/ludra-app"
strip --strip-unneeded "$root/usr/lib/ludra/ludra-app"
install -m 755 packaging/ludra.sh "$root/usr/bin/ludra"
install -m 644 packaging/ludra.desktop "$root/usr/share/applications/ludra.desktop"
# The interface's own brand mark.
install -m 644 public/static/icon.svg "$root/usr/share/icons/hicolor/scalable/apps/ludra.svg"
install -m 644 public/static/ludra.png "$root/usr/share/icons/hicolor/256x256/apps/ludra.png"

# The libraries the program links, as the packages that ship them. dpkg-shlibdeps
# knows each library's minimum version; without it, the packages owning what
# ldd resolves, unversioned.
depends_from_shlibdeps() {
  mkdir -p "$stage/shlibs/debian"
  printf 'Source: ludra\n\nPackage: ludra\nArchitecture: %s\n' "$arch" >"$stage/shlibs/debian/control"
  (cd "$stage/shlibs" && dpkg-shlibdeps -O -e "$root/usr/lib/ludra/ludra-app" 2>/dev/null) |
    sed -n 's/^shlibs:Depends=//p'
}
depends_from_ldd() {
  local app="$root/usr/lib/ludra/ludra-app" soname path
  # Only the libraries the program names itself; theirs are their packages' concern.
  objdump -p "$app" | awk '$1 == "NEEDED" {print $2}' | while read -r soname; do
    path="$(ldd "$app" | awk -v n="$soname" '$1 == n && $3 ~ /^\// {print $3}')"
    [ -n "$path" ] || continue
    dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true
  done | cut -d: -f1 | sort -u | paste -sd, | sed 's/,/, /g'
}
depends=""
command -v dpkg-shlibdeps >/dev/null && depends="$(depends_from_shlibdeps || true)"
[ -n "$depends" ] || depends="$(depends_from_ldd)"
[ -n "$depends" ] || die "could not work out the libraries the program needs"

installed_size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
  packaging/control.in >"$root/DEBIAN/control"

mkdir -p "$out"
rm -f "$out"/ludra_*_"$arch".deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
printf '%s %s bytes\n' "$deb" "$(stat -c %s "$deb")"
