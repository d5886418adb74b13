#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the tag fuzzer against a TagLib built with AddressSanitizer and UndefinedBehaviorSanitizer
# from Debian's own source package, so that what TagLib does with the clean tags is checked
# too, not only our walk. Not part of the test command: it fetches the source and builds TagLib
# (a quarter of an hour on two cores). The deb-src line lives only in this run's own apt
# files; the machine's sources and package lists are left as they are.
# Usage: tests/encoder/taglib-sanitized.sh [WORK_DIR]   (SONORET_FUZZ_RUNS, SONORET_FUZZ_SEED
# as for tags_fuzz; JOBS for the builds)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${1:-${TMPDIR:-/tmp}/sonoret-taglib-sanitized}
jobs=${JOBS:-$(nproc)}
mkdir -p "$work/apt/lists/partial"
work=$(cd "$work" && pwd)

. /etc/os-release
apt_own=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/none"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::Archives=$work/apt/archives")
mkdir -p "$work/apt/none" "$work/apt/archives/partial"
echo "deb-src http://deb.debian.org/debian $VERSION_CODENAME main" >"$work/apt/sources.list"

# The TagLib the program links: the same upstream version and Debian's patches.
version=$(dpkg-query -W -f='${source:Version}' libtag1-dev)
if [ ! -d "$work/taglib" ]; then
  apt-get "${apt_own[@]}" update
  (cd "$work" && apt-get "${apt_own[@]}" source --download-only "taglib=$version")
  (cd "$work" && dpkg-source -x taglib_*.dsc taglib)
fi

# Debian builds it against the system's utfcpp, not the copy in its source.
if ! dpkg-query -W -f='${Status}' libutfcpp-dev 2>/dev/null | grep -q "install ok installed"; then
  apt-get install -y --no-install-recommends libutfcpp-dev
fi

# NDEBUG keeps TagLib from printing a line for each frame it drops.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1 -DNDEBUG"
if [ ! -f "$work/prefix/lib/pkgconfig/taglib.pc" ]; then
  cmake -S "$work/taglib" -B "$work/taglib-build" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DBUILD_SHARED_LIBS=ON \
    -DWITH_ZLIB=ON -DCMAKE_INSTALL_PREFIX="$work/prefix" -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$work/taglib-build" -j "$jobs"
  cmake --install "$work/taglib-build"
fi

# The fuzzer, sanitized as the test command's sanitizer build, against that TagLib.
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" cmake -S "$root" -B "$work/sonoret-build" \
  -DCMAKE_BUILD_TYPE=Debug -DSONORET_SANITIZE=ON -DCMAKE_CXX_FLAGS="-I$work/prefix/include" \
  -DCMAKE_BUILD_RPATH="$work/prefix/lib"
cmake --build "$work/sonoret-build" -j "$jobs" --target tags_fuzz
fuzz="$work/sonoret-build/tests/encoder/tags_fuzz"
if ! ldd "$fuzz" | grep -q "$work/prefix/lib/libtag"; then
  echo "tags_fuzz does not load the sanitized TagLib" >&2
  exit 1
fi

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
  SONORET_FUZZ_RUNS=${SONORET_FUZZ_RUNS:-200000} "$fuzz"
