#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence line "SPDX-License-Identifier: GPL-3.0-or-later" at the top of every
# tracked source file that has none, in that file's own comment syntax: first line, or the
# first line after what must stay first (a "#!" line, an XML declaration, a coding line).
# Pictures, the licence text, the Debian changelog and copyright and other files that take
# no comment are left alone.
# Usage: scripts/spdx.sh [--check] [ROOT]   (ROOT defaults to this repository)
#   --check  changes nothing; lists the files without the line in its place and fails if
#            there is any.
set -euo pipefail

mode=add
if [ "${1:-}" = --check ]; then
  mode=check
  shift
fi
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
licence=GPL-3.0-or-later

# The comment around the line for a file, "open|close", or nothing for a file without one.
comment_style() { # path relative to root
  case ${1##*/} in
  *.cpp | *.cc | *.cxx | *.c | *.h | *.hpp | *.hh) echo '// |' ;;
  CMakeLists.txt | *.cmake | *.sh | *.py | *.supp | *.desktop) echo '# |' ;;
  *.ui | *.qrc | *.xml) echo '<!-- | -->' ;;
  *.map) echo '/* | */' ;;
  *.[1-8]) echo '.\" |' ;;
  *.*) ;;
  *)
    # A script without an extension.
    if head -c 2 "$root/$1" | grep -q '^#!'; then echo '# |'; fi
    ;;
  esac
}

# How many of the first lines must stay where they are.
lines_kept_first() { # path relative to root
  awk 'NR == 1 && /^#!/ { kept = 1; next }
       NR == 1 && /^<\?xml/ { kept = 1; next }
       NR <= kept + 1 && (/^(#|\.\\").*-\*-.*coding[:=]/ || /^# *(vim: *set )?(file)?(en)?coding[:=]/) {
         kept = NR; next
       }
       { exit }
       END { print kept + 0 }' "$root/$1"
}

# The line that follows the kept lines carries an SPDX identifier.
has_line() { # path relative to root, number of kept lines
  sed -n "$(($2 + 1))p" "$root/$1" |
    grep -qE '^(//|#|<!--|/\*|\.\\") SPDX-License-Identifier: [A-Za-z0-9.+-]+( (AND|OR|WITH) [A-Za-z0-9.+-]+)*( -->| \*/)?$'
}

# Fails, and with it the script, outside a git work tree.
list=$(mktemp)
tmp=$(mktemp)
trap 'rm -f "$list" "$tmp"' EXIT
git -C "$root" ls-files -z >"$list"

missing=()
while IFS= read -r -d '' file; do
  [ -f "$root/$file" ] && [ ! -L "$root/$file" ] || continue
  style=$(comment_style "$file")
  [ -n "$style" ] || continue
  kept=$(lines_kept_first "$file")
  has_line "$file" "$kept" && continue
  if [ $mode = check ]; then
    missing+=("$file")
    continue
  fi
  open=${style%%|*}
  close=${style#*|}
  # Through the environment, as awk -v would read the backslash of '.\"'.
  SPDX_LINE="${open}SPDX-License-Identifier: $licence$close" awk -v kept="$kept" \
    'NR == kept + 1 { print ENVIRON["SPDX_LINE"] } { print }
     END { if (NR <= kept) print ENVIRON["SPDX_LINE"] }' "$root/$file" >"$tmp"
  # Written through the file itself, so that its mode (a script's x bit) stays.
  cat "$tmp" >"$root/$file"
  echo "added: $file"
done <"$list"

[ $mode = check ] || exit 0
[ ${#missing[@]} -eq 0 ] && exit 0
for file in "${missing[@]}"; do
  echo "no SPDX-License-Identifier line at the top: $file" >&2
done
echo "scripts/spdx.sh adds the missing lines" >&2
exit 1
