#!/usr/bin/env bash
# The tree is built for the one Qt its VELTRANE_QT names: every program and
# library it built (the library, readers, viewer, helper, tests, benchmarks)
# links that Qt and nothing of the other, as readelf's needed entries and the
# loader's resolution (ldd) both show. A VELTRANE_QT other than 5 or 6 stops
# the configuration with a message that says so.
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

qt=$(sed -n 's/^VELTRANE_QT:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
qt=${qt:-5}
if [ "$qt" = 6 ]; then own='libQt6Core' foreign='libQt5|libphonon4qt5|libqt5'; else own='libQt5Core' foreign='libQt6'; fi

checked=0
with_qt=0
while IFS= read -r file; do
  head -c4 "$file" | grep -q 'ELF' || continue
  checked=$((checked + 1))
  needed=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  resolved=$(ldd "$file" 2>/dev/null || true)
  if grep -Eq "$foreign" <<<"$needed" || grep -Eq "$foreign" <<<"$resolved"; then
    echo "$file links the other Qt:"
    grep -E "$foreign" <<<"$resolved$needed"
    exit 1
  fi
  if grep -q "$own" <<<"$resolved"; then with_qt=$((with_qt + 1)); fi
done < <(find "$build_dir" -path "$build_dir/CMakeFiles" -prune -o -path '*/CMakeFiles/*' -prune -o \
           -path '*/_CPack_Packages/*' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print)
echo "Qt $qt tree: $checked linked files, $with_qt of them with $own, none with the other Qt"
# The library, the viewer and the tests at least.
[ "$with_qt" -ge 3 ]

for value in 7 4 qt6 Qt5 ""; do
  if cmake -S "$source_dir" -B "$work/tree" -DVELTRANE_QT="$value" >"$work/log" 2>&1; then
    echo "VELTRANE_QT=\"$value\" was accepted"
    exit 1
  fi
  grep -q "VELTRANE_QT is \"$value\": it must be 5 or 6" "$work/log" || { cat "$work/log"; exit 1; }
  rm -rf "$work/tree"
done
echo "VELTRANE_QT other than 5 or 6: refused"
