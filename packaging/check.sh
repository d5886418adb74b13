#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built tree and builds the Debian package, then checks both the way a user's
# machine would meet them: the files in their places, the menu entry and the AppStream
# metadata valid, every library of the installed program resolved without help from the
# environment, the package naming what it needs at run time and passing lintian; and every
# source file in ROOT carrying its licence line.
# Usage: packaging/check.sh ROOT BUILD_DIR   (BUILD_DIR already built; what is installed and
# packaged comes from its install rules)
set -euo pipefail

[ $# -eq 2 ] || {
  echo "usage: $0 ROOT BUILD_DIR" >&2
  exit 2
}
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset LD_LIBRARY_PATH

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
}
check() { # description, command...
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
finish() {
  echo "packaging: $passed passed, $failed failed"
  exit $((failed > 0 ? 1 : 0))
}

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
privlib=$(cache_value SONORET_PRIVATE_LIBDIR)
version=$(cache_value CMAKE_PROJECT_VERSION)
sizes=(32 48 64 128)
app_id=example.sonoret.sonoret
entry=share/applications/$app_id.desktop
metainfo=share/metainfo/$app_id.metainfo.xml
docs=(share/doc/sonoret/copyright share/doc/sonoret/changelog.gz share/man/man1/sonoret.1.gz)

# Every path a tree may hold, relative to its prefix; anything else (a static library, a
# test program, a header) is a fault.
expected_path() {
  case $1 in
  bin/sonoret | "$entry" | "$metainfo") return 0 ;;
  share/doc/sonoret/copyright | share/doc/sonoret/changelog.gz) return 0 ;;
  share/man/man1/sonoret.1.gz) return 0 ;;
  "$privlib"/liblame_enc.so | "$privlib"/liblame_enc.so.*) return 0 ;;
  share/icons/hicolor/*x*/apps/sonoret.png)
    local s=${1#share/icons/hicolor/}
    s=${s%%x*}
    [ "$1" = "share/icons/hicolor/${s}x${s}/apps/sonoret.png" ] && [[ " ${sizes[*]} " == *" $s "* ]]
    ;;
  *) return 1 ;;
  esac
}

# $1: a list of installed paths, one per line, relative to the prefix.
check_paths() {
  local label=$1 list=$2 p unexpected=()
  while IFS= read -r p; do
    expected_path "$p" || unexpected+=("$p")
  done <"$list"
  check "$label: unexpected files: ${unexpected[*]}" [ ${#unexpected[@]} -eq 0 ]
  local want=(bin/sonoret "$entry" "$metainfo" "${docs[@]}")
  for s in "${sizes[@]}"; do want+=("share/icons/hicolor/${s}x${s}/apps/sonoret.png"); done
  for p in "${want[@]}"; do
    check "$label: missing $p" grep -qxF "$p" "$list"
  done
  check "$label: missing $privlib/liblame_enc.so" \
    grep -qE "^${privlib//./\\.}/liblame_enc\.so" "$list"
}

# The program finds its libraries from wherever the tree was put, with no LD_LIBRARY_PATH.
check_program() {
  local label=$1 prefix=$2 program=$2/bin/sonoret
  local runpath
  runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\].*/\1/p;s/.*(RPATH).*\[\(.*\)\].*/\1/p')
  # An absolute entry would point back into the build tree or the builder's machine.
  local entry bad_entries=()
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    [[ $entry == '$ORIGIN'* ]] || bad_entries+=("$entry")
  done
  [ -n "$runpath" ] || bad_entries+=("(none)")
  check "$label: run path '$runpath' has entries not relative to the program: ${bad_entries[*]}" \
    [ ${#bad_entries[@]} -eq 0 ]

  local ldd_out
  ldd_out=$(ldd "$program" 2>&1) || true
  check "$label: ldd reports missing libraries:
$ldd_out" bash -c '! grep -q "not found" <<<"$1" && grep -q "=>" <<<"$1"' _ "$ldd_out"
  local lame
  lame=$(sed -n 's/^\s*liblame_enc\.so[^ ]* => \([^ ]*\).*/\1/p' <<<"$ldd_out")
  check "$label: liblame_enc resolves to '$lame', not to $prefix/$privlib" \
    test "$(realpath -m "$(dirname "$lame")")" = "$(realpath "$prefix/$privlib")"
}

check_entry() {
  local label=$1 prefix=$2 file=$2/$entry
  local out
  out=$(desktop-file-validate "$file" 2>&1) || true
  check "$label: desktop-file-validate: $out" [ -z "$out" ]
  local exec icon
  exec=$(sed -n 's/^Exec=//p' "$file")
  icon=$(sed -n 's/^Icon=//p' "$file")
  # The program takes no arguments, so no field codes; the name must be the installed one.
  check "$label: Exec=$exec is not the installed program" [ "$exec" = sonoret ]
  check "$label: Icon=$icon names no installed icon" \
    test -f "$prefix/share/icons/hicolor/32x32/apps/$icon.png"
}

# Software centres list the program from the metadata. The whole tree is validated, so the
# id must match the file's name and the menu entry it names must be installed.
check_metainfo() {
  local label=$1 out rc=0
  # The id's top-level domain is the reserved .example, which the validator does not know;
  # it is chosen so, as no one can own it.
  out=$(appstreamcli validate-tree --pedantic --strict --no-net \
    --override=cid-maybe-not-rdns=pedantic "$(dirname "$2")" 2>&1) || rc=$?
  check "$label: appstreamcli validate-tree ($rc):
$out" [ "$rc" -eq 0 ]
}

check_icons() {
  local label=$1 prefix=$2 s kind
  for s in "${sizes[@]}"; do
    kind=$(file -b "$prefix/share/icons/hicolor/${s}x${s}/apps/sonoret.png" || true)
    check "$label: ${s}x${s} icon is '$kind'" grep -q "^PNG image data, $s x $s," <<<"$kind"
  done
}

check_tree() { # label, prefix, file list
  check_paths "$1" "$3"
  [ -x "$2/bin/sonoret" ] || return 0
  check_program "$1" "$2"
  [ -f "$2/$entry" ] && check_entry "$1" "$2"
  [ -f "$2/$metainfo" ] && check_metainfo "$1" "$2"
  check_icons "$1" "$2"
}

# --- the sources -------------------------------------------------------------------------
# Every source file names its licence; scripts/spdx.sh adds the line where it is missing.
rc=0
out=$("$root/scripts/spdx.sh" --check "$root" 2>&1) || rc=$?
check "licence lines:
$out" [ "$rc" -eq 0 ]

# --- cmake --install into a throw-away prefix -------------------------------------------
prefix=$tmp/install/usr
if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  fail "cmake --install"
  finish
fi
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$tmp/install.list"
check_tree install "$prefix" "$tmp/install.list"

# It starts and keeps running (the window has no way to quit by itself); a loader failure or
# a crash at start-up ends it before the time-out.
if [ -x "$prefix/bin/sonoret" ]; then
  rc=0
  QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/sonoret" >"$tmp/run.log" 2>&1 || rc=$?
  check "installed program exited with $rc at start-up: $(cat "$tmp/run.log")" [ "$rc" -eq 124 ]
fi

# --- the Debian package -------------------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$tmp/package") >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack"
  finish
fi
shopt -s nullglob
debs=("$tmp"/package/sonoret_*.deb)
shopt -u nullglob
if [ ${#debs[@]} -ne 1 ]; then
  fail "expected one sonoret_*.deb, got: ${debs[*]}"
  finish
fi
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
check "Package is '$(field Package)'" [ "$(field Package)" = sonoret ]
check "Version '$(field Version)' is not the project's $version" [ "$(field Version)" = "$version" ]
check "Section is '$(field Section)'" [ "$(field Section)" = sound ]
check "Maintainer '$(field Maintainer)' is not 'Name <address>'" \
  grep -qE '^[^<]+ <[^@> ]+@[^> ]+>$' <<<"$(field Maintainer)"

depends=$(field Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//;s/:any//;s/ //g' | grep -v '^$' | sort -u)
for need in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libmp3lame0 \
  libtag1v5 fonts-liberation; do
  check "Depends lacks $need: $depends" grep -qxF "$need" <<<"$names"
done

# Each dependency must be a real package at a version this Debian has: here every run-time
# dependency is installed (the build needs them), so an unsatisfied clause is a typo or a
# version the build machine cannot meet.
satisfied() { # one clause: "a (>= 1) | b"
  local alt name rel ver have
  IFS='|' read -ra alts <<<"$1"
  for alt in "${alts[@]}"; do
    read -r name rel ver <<<"$(sed 's/[()]/ /g' <<<"$alt")"
    name=${name%:any}
    have=$(dpkg-query -W -f='${db:Status-Status} ${Version}\n' "$name" 2>/dev/null |
      awk '$1 == "installed" {print $2; exit}') || true
    [ -n "$have" ] || continue
    [ -z "$rel" ] && return 0
    dpkg --compare-versions "$have" "$rel" "$ver" && return 0
  done
  return 1
}
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  check "dependency '$clause' is not satisfied on this Debian" satisfied "$clause"
done

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$tmp/deb.list"
dpkg-deb -x "$deb" "$tmp/deb"
check_tree package "$tmp/deb/usr" "$tmp/deb.list"

# Debian's own checks, down to the pedantic ones. Errors and warnings fail; the other tags
# and the package's overrides (O:) are shown for a reader to weigh.
rc=0
lintian --pedantic --display-info --show-overrides --fail-on error,warning "$deb" \
  >"$tmp/lintian.log" 2>&1 || rc=$?
cat "$tmp/lintian.log"
check "lintian ended with $rc" [ "$rc" -eq 0 ]
check "lintian reports errors or warnings" bash -c '! grep -qE "^[EW]: " "$1"' _ "$tmp/lintian.log"

finish
