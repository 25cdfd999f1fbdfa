#!/usr/bin/env bash
# make install into a staging DESTDIR, then the installed programs on their own: pixmo traces
# a native picture and a PNG read through the installed converter, the manual page renders
# without warnings, the desktop entry and the file type are valid.
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /opt/pixmo >/dev/null
root="$stage/opt/pixmo"
for f in bin/pixmo bin/rendex bin/pictrans bin/morphix bin/samplegen lib/pixmo/pixmo-window.so lib/pixmo/pixmo-ocio.so lib/pixmo/rendex-exr.so lib/pixmo/rendex-tiff.so share/man/man1/pixmo.1 \
         share/man/man1/rendex.1 share/man/man1/pictrans.1 share/man/man1/morphix.1 share/man/man1/samplegen.1 \
         share/applications/pixmo.desktop share/icons/hicolor/scalable/apps/pixmo.svg \
         share/mime/packages/pixmo.xml; do
  [ -e "$root/$f" ] || fail "$f was not installed"
done
[ -z "$(find "$stage" -path "$root" -prune -o -type f -print)" ] || fail "files outside the prefix"

# The installed programs only: the build folder is off PATH and out of the way.
work="$stage/work"
mkdir "$work"
cd "$work"
export PATH=/usr/bin:/bin
"$root/bin/samplegen" -W 40 -H 30 -p bars > bars.iff
"$root/bin/samplegen" -W 40 -H 30 -p bars | "$root/bin/morphix" -t png bars.png
[ -s bars.png ] || fail "the installed morphix wrote no PNG"
# OpenEXR and TIFF come through rendex's own modules, found in lib/pixmo.
"$root/bin/samplegen" -W 40 -H 30 -p bars | "$root/bin/morphix" -t tif bars.tif
"$root/bin/samplegen" -W 40 -H 30 -p bars | "$root/bin/morphix" -t exr bars.exr

for picture in bars.iff bars.png bars.tif bars.exr; do
  out=$("$root/bin/pixmo" -c -v "$picture" 2>&1) || fail "pixmo -c -v $picture ended with $?"
  echo "$out" | grep -q "^FOR4 .*CIMG" || fail "no trace for $picture: $out"
  echo "$out" | grep -q "40 x 30\|40x30" || fail "no 40 x 30 picture described for $picture: $out"
  echo "$out" | grep -q "^1 file(s) checked, 0 error(s)$" || fail "errors for $picture: $out"
done

# A picture to show needs the window part: the installed one is found (and then finds no display).
out=$(env -u DISPLAY "$root/bin/pixmo" bars.iff 2>&1) && fail "pixmo showed a picture without a display"
echo "$out" | grep -q "cannot open a window" || fail "the installed pixmo lacks its window part: $out"

# The ocio transform loads the installed OpenColorIO part: its error is OpenColorIO's own.
out=$(OCIO="$work/none.ocio" "$root/bin/rendex" --transform ocio bars.exr 2>&1 >/dev/null) &&
  fail "rendex applied a config that does not exist"
grep -q "OpenColorIO: " <<<"$out" && ! grep -q "cannot load" <<<"$out" ||
  fail "the installed rendex lacks its OpenColorIO part: $out"

# Without the converter beside it (nor on PATH) the PNG cannot be read: the one above was
# read through the installed rendex.
mv "$root/bin/rendex" "$stage/rendex.away"
if "$root/bin/pixmo" -c -v bars.png 2>&1 | grep -q "0 error(s)"; then fail "PNG read without rendex"; fi
mv "$stage/rendex.away" "$root/bin/rendex"

page=$(LC_ALL=C MANWIDTH=100 man --warnings -l "$root/share/man/man1/pixmo.1" 2>"$stage/man.err")
[ ! -s "$stage/man.err" ] || fail "man page warnings: $(cat "$stage/man.err")"
for text in "pixmo - File analyser, image visualizer and sound player" "--version" \
            "keyboard controls" "steps of 1 %, Shift 10 %" "ENVIRONMENT" "PIXMOTEST" "FILES" \
            "pixmo -n <start> <end> <step> image.#.rla"; do
  grep -qF -- "$text" <<<"$page" || fail "man page lacks: $text"
done
# Every line of the help pages appears in the manual page as it stands.
while IFS= read -r line; do
  [ -z "${line// }" ] && continue
  grep -qF -- "$line" <<<"$page" || fail "man page lacks the help line: $line"
done < <("$root/bin/pixmo" -h | sed -e 's/^ *//' -e 's/^pixmo, //' -e 's/:$//')

# The converters say how they are used and which version they are, and have their pages.
for tool in rendex pictrans morphix samplegen; do
  out=$("$root/bin/$tool" --help) || fail "$tool --help ended with $?"
  grep -q "^usage: $tool " <<<"$out" || fail "$tool --help: $out"
  out=$("$root/bin/$tool" --version) || fail "$tool --version ended with $?"
  [ "$out" = "$tool $("$root/bin/pixmo" --version | sed 's/^pixmo //')" ] || fail "$tool --version: $out"
  page=$(LC_ALL=C MANWIDTH=100 man --warnings -l "$root/share/man/man1/$tool.1" 2>"$stage/man.err")
  [ ! -s "$stage/man.err" ] || fail "$tool man page warnings: $(cat "$stage/man.err")"
  grep -q -- "--version" <<<"$page" || fail "$tool man page lacks --version"
done

desktop-file-validate "$root/share/applications/pixmo.desktop" || fail "desktop entry"

# The file type: a compiled database knows the name and the first bytes.
mkdir -p "$stage/mime/packages"
cp "$root/share/mime/packages/pixmo.xml" "$stage/mime/packages/"
# (It notes on standard error that the folder is not searched: it is not meant to be.)
update-mime-database "$stage/mime" 2>"$stage/mime.err" || fail "mime: $(cat "$stage/mime.err")"
grep -q "image/x-pixmo-cimg" "$stage/mime/types" || fail "type not in the database"
grep -q "image/x-pixmo-cimg:\*\.iff" "$stage/mime/globs2" || fail "*.iff not in the database"
grep -q "CIMG" "$stage/mime/magic" || fail "no magic for CIMG"
# Every reader of the database types a native file named .iff as pixmo's, and an Amiga
# picture of the same name as what it is.
[ -e /usr/share/mime/packages/freedesktop.org.xml ] || fail "no shared MIME database installed"
share="$stage/share"
mkdir -p "$share/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$root/share/mime/packages/pixmo.xml" "$share/mime/packages/"
update-mime-database "$share/mime" 2>/dev/null || fail "mime database with the system's types"
"$root/bin/samplegen" -W 8 -H 8 > "$work/a.iff"
printf 'FORM\0\0\0\x10ILBMBMHD\0\0\0\0' > "$work/amiga.iff"
mimeenv=(env XDG_DATA_DIRS="$share" XDG_DATA_HOME="$stage/nohome" HOME="$stage" XDG_CURRENT_DESKTOP=X-Generic)
for pair in a.iff:image/x-pixmo-cimg amiga.iff:image/x-ilbm; do
  file=${pair%%:*} want=${pair#*:}
  got=$("${mimeenv[@]}" xdg-mime query filetype "$work/$file")
  [ "$got" = "$want" ] || fail "xdg-mime types $file as $got"
  got=$("${mimeenv[@]}" gio info -a standard::content-type "$work/$file" | sed -n 's/.*content-type: //p')
  [ "$got" = "$want" ] || fail "gio types $file as $got"
  got=$("${mimeenv[@]}" mimetype -b "$work/$file")
  [ "$got" = "$want" ] || fail "mimetype types $file as $got"
done
grep -q "^StartupWMClass=pixmo$" "$root/share/applications/pixmo.desktop" || fail "no StartupWMClass"
grep -q "^MimeType=image/x-pixmo-cimg;.*image/png;.*image/x-exr\|^MimeType=image/x-pixmo-cimg;image/x-exr;.*image/png;" \
  "$root/share/applications/pixmo.desktop" || fail "the entry lists only the native type"
echo "install test passed"
