#!/usr/bin/env bash
# Packaging refuses a build that trusts the simulator's test installer key,
# whose secret half is in the repository. A build trusting a key of its own,
# made here and thrown away after, gives the Debian package, which is unpacked
# into a scratch root and started until it shows its login screen.
#   package_installs.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build="$2"
# Kept between runs, so that only the first one builds the whole application:
# a new key rebuilds the one file that reads it.
package_build="$build/package-build"
scratch="$(mktemp -d)"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "package_installs: $*" >&2; exit 1; }
refusal="trusts the simulator's test installer key"

# The test build trusts the test key: neither cpack nor the install step lays it out.
if (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/refused" >"$scratch/refused.log" 2>&1); then
  fail "cpack packaged a build that trusts the test installer key"
fi
grep -q "$refusal" "$scratch/refused.log" || { cat "$scratch/refused.log" >&2; fail "cpack failed for another reason"; }
! ls "$scratch"/refused/kalvor_*.deb >/dev/null 2>&1 || fail "cpack left a package behind"
if cmake --install "$build" --prefix "$scratch/refused-root" >"$scratch/refused-install.log" 2>&1; then
  fail "the install step laid out a build that trusts the test installer key"
fi
grep -q "$refusal" "$scratch/refused-install.log" || { cat "$scratch/refused-install.log" >&2; fail "the install step failed for another reason"; }
[ ! -e "$scratch/refused-root" ] || fail "the install step laid out files before refusing"
echo "package_installs: a build trusting the test key is neither installed nor packaged"

key=$("$build/bin/kalvor-sign-installer" keygen "$scratch/throwaway.key")
cmake -S "$source_dir" -B "$package_build" --preset release -DKALVOR_UPDATE_PUBLIC_KEY="$key" \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; fail "the package build does not configure"; }
cmake --build "$package_build" --target kalvor vidrelay dhnetsdk play dhplay --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
  >"$scratch/build.log" 2>&1 || { tail -50 "$scratch/build.log" >&2; fail "the package build fails"; }

(cd "$scratch" && cpack -G DEB --config "$package_build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/kalvor_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || fail "no package was made"
# Read whole first: grep -q would end the pipe early and pipefail would count that.
info=$(dpkg-deb --info "$deb")
grep -q "Depends: .*libqt6widgets6" <<<"$info" || fail "the package names no dependencies"

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/lib/kalvor/kalvor usr/lib/kalvor/libvidrelay.so usr/lib/kalvor/libdhnetsdk.so \
         usr/lib/kalvor/libplay.so usr/lib/kalvor/libdhplay.so \
         usr/share/applications/kalvor.desktop usr/share/icons/hicolor/256x256/apps/kalvor.png; do
  [ -e "$root/$f" ] || fail "missing $f"
done
[ "$(readlink "$root/usr/bin/kalvor")" = "../lib/kalvor/kalvor" ] || fail "usr/bin/kalvor is not a link to the application"
grep -q "^MimeType=x-scheme-handler/kalvor;" "$root/usr/share/applications/kalvor.desktop" ||
  fail "the desktop entry does not declare the kalvor: scheme"
# The key is a UTF-16 literal in the executable.
texts=$(strings -e l "$root/usr/lib/kalvor/kalvor")
grep -qF "$key" <<<"$texts" || fail "the packaged application does not trust its build's key"
! grep -qF "$(cat "$source_dir/sim/server/keys/installer-test-key-public.txt")" <<<"$texts" ||
  fail "the packaged application trusts the test installer key"

# The installed application, in a home of its own, with no display.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_RUNTIME_DIR="$scratch/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$root/usr/bin/kalvor" >"$scratch/kalvor.log" 2>&1 &
app_pid=$!
for _ in $(seq 300); do
  grep -q "\[App\] screen: login" "$scratch/kalvor.log" && { echo "package_installs: the installed application shows its login screen"; exit 0; }
  kill -0 "$app_pid" 2>/dev/null || { cat "$scratch/kalvor.log" >&2; fail "the installed application ended"; }
  sleep 0.1
done
cat "$scratch/kalvor.log" >&2
fail "no login screen within 30 s"
