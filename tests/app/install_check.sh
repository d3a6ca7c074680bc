#!/usr/bin/env bash
# Installs the built Quillmere into a staging folder as `cmake --install` does for a user and
# checks what lands there: both programs, the desktop entry handling quillmere: links (naming the
# program by its installed path, bare or quoted as the program writes it in its autostart entry), the
# AppStream metadata and an icon in every hicolor size, each PNG as large as its folder says.
# The entry and the metadata go through desktop-file-validate and appstreamcli, and GLib loads the
# entry of an install into a prefix with spaces; a prefix GLib could not load ("%", a control
# character) is refused, also when configuring. Without those tools the rest is still checked and
# the test reports itself skipped (77).
# install_check.sh <build folder> <bundle id> <the source's data/desktop folder>
#                  <the built quillmere-entry-program>
set -euo pipefail
build=$1
id=$2
desktop_source=$3
entry_program_tool=$4
stage=$(mktemp -d /tmp/quillmere-install-check.XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A staging folder skips the user's GNOME Shell extension.
HOME="$stage/home" XDG_DATA_HOME="$stage/home/.local/share" DESTDIR="$stage" \
  cmake --install "$build" --prefix /usr >/dev/null
[ ! -e "$stage/home" ] || fail "a staged install wrote into the home folder"
root="$stage/usr"

for program in quillmere quillmere-focus-window; do
  [ -x "$root/bin/$program" ] || fail "$program is not installed"
done

entry="$root/share/applications/$id.desktop"
[ -f "$entry" ] || fail "no desktop entry $entry"
# The program by its absolute installed path: quillmere: links work before ~/.local/bin is on
# PATH (Debian adds it at the next login).
for line in "Name=Quillmere" 'Exec=/usr/bin/quillmere %u' "TryExec=/usr/bin/quillmere" \
            "MimeType=x-scheme-handler/quillmere;" "Icon=$id" "Type=Application"; do
  grep -qxF "$line" "$entry" || fail "the desktop entry lacks '$line'"
done
grep -q '^Categories=.\+' "$entry" || fail "the desktop entry has no categories"

metainfo="$root/share/metainfo/$id.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metadata $metainfo"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not name the desktop entry"

icons="$root/share/icons/hicolor"
[ -s "$icons/scalable/apps/$id.svg" ] || fail "no scalable icon"
grep -q '<svg' "$icons/scalable/apps/$id.svg" || fail "the scalable icon is no SVG"
for size in 16 22 24 32 48 64 128 256; do
  png="$icons/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "no ${size} px icon"
  # The PNG header: the signature, then the IHDR chunk's width and height (big-endian).
  read -r signature width height < <(python3 - "$png" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read(24)
print(data[:8].hex(), *struct.unpack('>II', data[16:24]))
PY
)
  [ "$signature" = "89504e470d0a1a0a" ] || fail "the ${size} px icon is no PNG"
  if [ "$width" != "$size" ] || [ "$height" != "$size" ]; then
    fail "the ${size} px icon is ${width}x${height}"
  fi
done

# A prefix with characters the Exec key reserves: quoted and escaped, TryExec as written. The ";"
# reaches the entry whole, though CMake splits lists at it.
odd="$stage/odd.desktop"
write_entry() {
  cmake -DINPUT="$desktop_source/com.vantlow.Quillmere.desktop.in" -DOUTPUT="$odd" \
    -DPROGRAM="$1" -DQM_BUNDLE_ID="$id" -DENTRY_PROGRAM_TOOL="$entry_program_tool" \
    -P "$desktop_source/write_desktop_entry.cmake" 2>&1
}
write_entry '/opt/Quill; mere/$HOME"s`\bin/quillmere' >/dev/null
grep -qxF 'Exec="/opt/Quill; mere/\\$HOME\\"s\\`\\\\bin/quillmere" %u' "$odd" ||
  fail "the quoted Exec line is wrong: $(grep '^Exec=' "$odd")"
grep -qxF 'TryExec=/opt/Quill; mere/$HOME"s`\\bin/quillmere' "$odd" ||
  fail "the TryExec line is wrong: $(grep '^TryExec=' "$odd")"

# GLib cannot load an entry whose program's path holds "%" or a control character: such a
# prefix is refused, with the character named, when the entry is written.
for refused in '/opt/Quill 100%/bin/quillmere:“%”' "$(printf '/opt/a\tb/bin/quillmere'):U+0009"; do
  path=${refused%:*}
  named=${refused##*:}
  if message=$(write_entry "$path"); then fail "the path '$path' was accepted"; fi
  grep -qF "cannot hold" <<<"$message" || fail "no reason for refusing '$path': $message"
  grep -qF "$named" <<<"$message" || fail "the refusal of '$path' does not name $named: $message"
done
# At configure time, for the configured prefix.
source_root=$(cd "$desktop_source/../.." && pwd)
if message=$(cmake -S "$source_root" -B "$stage/percent-build" -DCMAKE_INSTALL_PREFIX="$stage/Quill 100%" \
               -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=OFF 2>&1); then
  fail "configuring with a prefix holding % succeeded"
fi
grep -qF "The install prefix cannot hold “%”" <<<"$message" ||
  fail "configuring with a prefix holding % did not say why: $message"

# A real install into a prefix with spaces (the user's GNOME Shell extension left out), whose
# entry GLib loads and would start the installed program from.
spaced="$stage/Quill mere"
HOME="$stage/home" cmake -DCMAKE_INSTALL_PREFIX="$spaced" -DQM_SKIP_SHELL_EXTENSION=ON \
  -P "$build/cmake_install.cmake" >/dev/null
[ ! -e "$stage/home" ] || fail "an install without the extension wrote into the home folder"
spaced_entry="$spaced/share/applications/$id.desktop"
grep -qxF "Exec=\"$spaced/bin/quillmere\" %u" "$spaced_entry" ||
  fail "the Exec line for a prefix with spaces is wrong: $(grep '^Exec=' "$spaced_entry")"

skipped=()
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
  desktop-file-validate "$odd" || fail "desktop-file-validate refused the quoted entry"
else
  skipped+=("desktop-file-validate is not installed")
fi
glib_python=""
for python in /usr/bin/python3 python3; do
  if "$python" -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null; then
    glib_python=$python
    break
  fi
done
if [ -n "$glib_python" ]; then
  loaded=$("$glib_python" - "$spaced_entry" <<'PY'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
# The program GLib would start: the first word of the command line, split as GLib splits it.
print(GLib.shell_parse_argv(info.get_commandline())[1][0] if info else "(not loaded)")
PY
)
  [ "$loaded" = "$spaced/bin/quillmere" ] ||
    fail "GLib does not load the entry for a prefix with spaces: $loaded"
else
  skipped+=("GLib's Python binding (python3-gi) is not installed")
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli refused the metadata"
else
  skipped+=("appstreamcli is not installed")
fi
if [ ${#skipped[@]} -gt 0 ]; then
  printf 'SKIP: %s\n' "${skipped[@]}"
  exit 77
fi
echo "The installed files are complete and valid."
