#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing from Debian's packages, builds, then either starts Sonoret
# ("run") or runs every test ("test").
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev
  libmp3lame-dev libsndfile1-dev libsoxr-dev libtag1-dev zlib1g-dev fonts-liberation
  qt6-translations-l10n
  libgtest-dev libgmock-dev libmpg123-dev libxxhash-dev libebur128-dev ffmpeg lame sox bindfs fuse3
  desktop-file-utils dpkg-dev file lintian appstream valgrind
  xvfb openbox xdotool x11-utils dbus at-spi2-core python3-pyatspi python3-gi python3-xlib orca
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing Debian packages, and neither root nor sudo to install them: as root, apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

build() { # build-dir, cmake options...
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" "$@"
  cmake --build "$root/$dir" -j "$jobs"
}

install_missing

case "$mode" in
run)
  build build -DCMAKE_BUILD_TYPE=Release -DSONORET_BUILD_TESTS=OFF
  # Qt would abort with its own words about xcb: say what is missing instead.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Sonoret is built ($root/build/ui/sonoret), but it is a window: start it from a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set here)." >&2
    exit 1
  fi
  exec "$root/build/ui/sonoret"
  ;;
test)
  # The benchmarks too, so that they keep compiling.
  build build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DSONORET_BUILD_BENCH=ON
  (cd "$root/build-test" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
  bash "$root/tests/desktop/run.sh" "$root/build-test"
  build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DSONORET_SANITIZE=ON
  (cd "$root/build-sanitize" && QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    ctest --output-on-failure -j "$jobs")
  # The run on several threads, with the real library, under ThreadSanitizer: only the
  # program that drives the workers is built.
  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DSONORET_TSAN=ON
  cmake --build "$root/build-tsan" -j "$jobs" --target encoder_jobs_tests
  TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 "$root/build-tsan/tests/encoder/encoder_jobs_tests"
  if [ -x "$root/packaging/check.sh" ]; then
    "$root/packaging/check.sh" "$root" "$root/build-test"
  fi
  ;;
*)
  echo "usage: $0 run|test" >&2
  exit 2
  ;;
esac
