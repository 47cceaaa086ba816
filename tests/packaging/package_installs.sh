#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root
# and starts the unpacked application until it shows its login screen.
#   package_installs.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "package_installs: $*" >&2; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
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
