#!/bin/sh
# The install test: `cmake --install` of the build into a temporary prefix
# puts the programs, the desktop entry, the icons, the manual pages and the
# help pages in their places; the desktop entry passes desktop-file-validate
# and both manual pages render with man -l.
# usage: install_check.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/kelvane bin/kelvane-tool \
         share/applications/kelvane.desktop \
         share/icons/hicolor/scalable/apps/kelvane.svg \
         share/icons/hicolor/16x16/apps/kelvane.png share/icons/hicolor/22x22/apps/kelvane.png \
         share/icons/hicolor/24x24/apps/kelvane.png share/icons/hicolor/32x32/apps/kelvane.png \
         share/icons/hicolor/48x48/apps/kelvane.png share/icons/hicolor/64x64/apps/kelvane.png \
         share/icons/hicolor/128x128/apps/kelvane.png share/icons/hicolor/256x256/apps/kelvane.png \
         share/man/man1/kelvane.1 share/man/man1/kelvane-tool.1 \
         share/kelvane/help/kelvane.html; do
  if [ ! -s "$prefix/$f" ]; then echo "missing: $f"; status=1; fi
done
[ -x "$prefix/bin/kelvane-tool" ] || { echo "kelvane-tool is not executable"; status=1; }
desktop-file-validate "$prefix/share/applications/kelvane.desktop" || status=1
# The pages render, and say what the programs' help says.
page=$(MANWIDTH=120 man -l "$prefix/share/man/man1/kelvane-tool.1" 2>&1)
for text in "kelvane-tool - the program's work from a shell" "wave import IN.wav OUT.cut" "XDG_CACHE_HOME"; do
  printf '%s' "$page" | grep -qF -- "$text" || { echo "kelvane-tool.1 lacks: $text"; status=1; }
done
page=$(MANWIDTH=120 man -l "$prefix/share/man/man1/kelvane.1" 2>&1)
for text in "kelvane - hard-disk audio recording" "--home=DIR" "ARRANGEMENT.arg"; do
  printf '%s' "$page" | grep -qF -- "$text" || { echo "kelvane.1 lacks: $text"; status=1; }
done
# A 48x48 icon is a 48x48 picture.
file "$prefix/share/icons/hicolor/48x48/apps/kelvane.png" 2>/dev/null | grep -q "48 x 48" ||
  [ "$(command -v file)" = "" ] || { echo "the 48x48 icon is not 48 x 48"; status=1; }
[ $status -eq 0 ] && echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
exit $status
