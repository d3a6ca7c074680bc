#!/usr/bin/env bash
# Installs the built Quillmere into a temporary prefix whose share folder is the data home, makes
# its desktop entry the handler of quillmere: links as scripts/run does (xdg-mime), and opens a
# link the two ways a desktop does: xdg-open on its generic path (no XDG_CURRENT_DESKTOP, as
# under openbox, i3 or sway; browsers hand external links to it) and gio open. The program the
# entry names is then replaced by a stand-in that writes down its arguments, and each opener must
# start it with the link. Without xdg-open or gio the test reports itself skipped (77).
# link_opening_check.sh <build folder> <bundle id>
set -euo pipefail
build=$1
id=$2
stage=$(mktemp -d /tmp/quillmere-link-check.XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

missing=()
for tool in xdg-open xdg-mime gio; do
  command -v "$tool" >/dev/null || missing+=("$tool is not installed")
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'SKIP: %s\n' "${missing[@]}"
  exit 77
fi

prefix="$stage/prefix"
HOME="$stage/home" cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DQM_SKIP_SHELL_EXTENSION=ON \
  -P "$build/cmake_install.cmake" >/dev/null
entry="$prefix/share/applications/$id.desktop"
[ -f "$entry" ] || fail "no desktop entry $entry"
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=$prefix/bin/quillmere %u" ] || fail "the entry's Exec line is $exec_line"

program="$prefix/bin/quillmere"
received="$stage/received"
cat >"$program" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$received.part" && mv "$received.part" "$received"
EOF
chmod 755 "$program"

# A desktop of no known kind: xdg-open takes its generic path, which needs a display to consider
# scheme handlers at all. The tests' own session bus, if any, runs no desktop's session manager.
bus=()
[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || bus=("DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS")
run() {
  env -i PATH="$PATH" HOME="$stage/home" XDG_DATA_HOME="$prefix/share" \
    XDG_CONFIG_HOME="$stage/config" XDG_DATA_DIRS=/usr/share XDG_CACHE_HOME="$stage/cache" \
    DISPLAY="${DISPLAY:-:99}" "${bus[@]}" "$@"
}
mkdir -p "$stage/home" "$stage/config"
run xdg-mime default "$id.desktop" x-scheme-handler/quillmere
handler=$(run xdg-mime query default x-scheme-handler/quillmere)
[ "$handler" = "$id.desktop" ] || fail "xdg-mime names '$handler' as the handler"

link="quillmere://settings/websites"
# The program's arguments within a generous deadline: gio open does not wait for it.
expect_link() {
  local opener=$1
  for _ in $(seq 1 300); do
    [ -f "$received" ] && break
    sleep 0.1
  done
  [ -f "$received" ] || fail "$opener did not start the program the entry names"
  got=$(cat "$received")
  [ "$got" = "$link" ] || fail "$opener started the program with '$got', not the link"
  rm -f "$received"
}

if ! output=$(run xdg-open "$link" 2>&1); then
  fail "xdg-open failed: $output"
fi
expect_link "xdg-open"

if ! output=$(run gio open "$link" 2>&1); then
  fail "gio open failed: $output"
fi
expect_link "gio open"
echo "xdg-open and gio open hand quillmere: links to the installed program."
