#!/usr/bin/env bash
# The launcher's package step on a machine it has not set up: a fake dpkg
# that knows some packages in some states, and fake apt-get, sudo and id that
# record what they are asked. Each case sources the launcher in a fresh shell
# and runs its real ensure_packages.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
passed=0
failed=0

# Writes the fake tools into $WORK/bin. DPKG_STATES holds "name state" lines
# (state as dpkg's three-letter abbreviation); a package not listed is unknown
# to dpkg, which then answers as the real one does: a message and exit 1.
# A successful apt-get install marks its packages "ii".
make_fakes() {
  rm -rf "$WORK/bin" "$WORK/log" "$WORK/states"
  mkdir -p "$WORK/bin"
  printf '%s\n' "$1" >"$WORK/states"
  : >"$WORK/log"
  cat >"$WORK/bin/dpkg-query" <<EOF
#!/usr/bin/env bash
# -W -f=FORMAT PKG...
shift 2
status=0
for p in "\$@"; do
  line=\$(grep -m1 "^\$p " "$WORK/states")
  if [ -n "\$line" ]; then
    printf '%s %s\n' "\$p" "\${line#* }"
  else
    echo "dpkg-query: no packages found matching \$p" >&2
    status=1
  fi
done
exit \$status
EOF
  cat >"$WORK/bin/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$*" >>"$WORK/log"
[ -f "$WORK/apt-fails" ] && exit 100
if [ "\$1" = install ]; then
  for p in "\$@"; do
    case "\$p" in -*|install) ;; *) sed -i "/^\$p /d" "$WORK/states"; echo "\$p ii " >>"$WORK/states" ;; esac
  done
fi
exit 0
EOF
  cat >"$WORK/bin/sudo" <<EOF
#!/usr/bin/env bash
[ -f "$WORK/no-sudo" ] && exit 1
echo "sudo \$*" >>"$WORK/log"
[ "\$1" = -n ] && shift
[ "\$1" = true ] && exit 0
exec "\$@"
EOF
  printf '#!/usr/bin/env bash\necho "${FAKE_UID:-0}"\n' >"$WORK/bin/id"
  chmod +x "$WORK/bin/"*
  rm -f "$WORK/apt-fails" "$WORK/no-sudo"
}

# Runs the launcher's package step for the packages given, with node and npm
# present; prints its exit status, and its messages go to $WORK/out.
run_step() {
  (
    export PATH="$WORK/bin:$PATH"
    # shellcheck source=../ludra
    source "$ROOT/ludra"
    APT_PACKAGES=("$@")
    ensure_packages
  ) >"$WORK/out" 2>&1
  echo $?
}

check() {
  local name="$1" cond="$2"
  if eval "$cond"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name ($cond)"
    echo "  launcher said:"; sed 's/^/    /' "$WORK/out"
    echo "  tools were asked:"; sed 's/^/    /' "$WORK/log"
  fi
}

installs() { grep -q "apt-get install .* $1\( \|$\)" "$WORK/log"; }

# Packages dpkg has never heard of, removed ones and half-installed ones are
# all installed, after one apt-get update; the fully installed one is not.
for state in unknown "rc " "iH " "iF " "iU " "un "; do
  if [ "$state" = unknown ]; then make_fakes "sox ii "; else make_fakes "$(printf 'sox ii \nwabt %s' "$state")"; fi
  status=$(run_step sox wabt)
  check "state '$state' is missing" '[ "$status" -eq 0 ] && installs wabt && ! installs sox'
  check "state '$state': update once, before install" \
    '[ "$(grep -c "apt-get update" "$WORK/log")" -eq 1 ] && [ "$(head -n1 "$WORK/log")" = "apt-get update -qq" ]'
done

# Everything present: no apt-get at all.
make_fakes "$(printf 'sox ii \nwabt ii ')"
status=$(run_step sox wabt)
check "all present installs nothing" '[ "$status" -eq 0 ] && [ ! -s "$WORK/log" ]'

# Not root, with sudo: through sudo.
make_fakes "sox ii "
status=$(FAKE_UID=1000 run_step sox wabt)
check "non-root uses sudo" '[ "$status" -eq 0 ] && grep -q "^sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install.* wabt" "$WORK/log"'

# Not root, no sudo: a message naming the packages, nothing installed.
make_fakes "sox ii "
touch "$WORK/no-sudo"
status=$(FAKE_UID=1000 run_step sox wabt fluidsynth)
check "non-root without sudo names the packages" \
  '[ "$status" -ne 0 ] && grep -q "wabt fluidsynth" "$WORK/out" && ! grep -q "apt-get" "$WORK/log"'

# apt-get failing is a failure, not a silent pass.
make_fakes ""
touch "$WORK/apt-fails"
status=$(run_step wabt)
check "a failing apt-get stops the launcher" '[ "$status" -ne 0 ] && grep -q "wabt" "$WORK/out"'

echo "launcher set-up: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
