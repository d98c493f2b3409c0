#!/usr/bin/env bash
# The install root end to end: installs the build into a fresh root, starts
# hosts from it and checks that the library's start-up took that folder for
# its root, put its data folder under it and ran the maps tool it holds.
#
#   install_root.sh BUILD WORK CC PKG_CONFIG GAMEGEN QZHOST LINKED_HOST_C
#
# 1. `cmake --install BUILD --prefix root` from WORK (a prefix relative to
#    the folder the install runs in), then the layout is checked, and that
#    the README names each of the root's folders.
# 2. tools/qzhost loads ROOT/lib/libqzview.so by path (dlopen) and builds
#    level 1 of the minimal synthetic game: first run, so the maps tool
#    makes the relief maps in ROOT/data/relyst. settings.txt is not made
#    (no setting was saved), and each "ngx: " line the start logs is
#    explained in the README.
# 3. A small C host that fills the game-state snapshot is compiled with
#    `pkg-config --cflags --libs qzview` (the root's headers alone, as C99
#    and as C11) and started: the same root and data folder, and the maps
#    tool is not run again (made.txt is there). It is built once more with
#    PKG_CONFIG_PATH relative to the folder it is built in and started from
#    a third folder: the flags name the root wherever the file is read from.
set -euo pipefail
if [ $# -ne 7 ]; then
  echo "usage: install_root.sh BUILD WORK CC PKG_CONFIG GAMEGEN QZHOST LINKED_HOST_C" >&2
  exit 2
fi
build=$1 work=$2 cc=$3 pkg_config=$4 gamegen=$5 qzhost=$6 linked_host_c=$7
# The README as one line (its lines are folded anywhere), and its section
# on the install root.
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
readme_text=$(tr -s '\n ' '  ' < "$readme")
readme_root=$(sed -n '/^## Install root$/,/^## [^I]/p' "$readme")

fail() {
  echo "install_root: $1" >&2
  if [ $# -gt 1 ]; then
    echo "---- $2" >&2
    cat "$2" >&2
  fi
  exit 1
}
# Log lines are read as a user reads them: paths with "/".
logged() { grep -qF -- "$1" "$2"; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
root=$work/root

# 1. The root's layout, installed with a relative prefix.
(cd "$work" && cmake --install "$build" --prefix root) > "$work/install.log" 2>&1 ||
  fail "cmake --install failed" "$work/install.log"
for f in lib/libqzview.so include/qzview.h include/qzview_snap.h lib/pkgconfig/qzview.pc \
         relyst/texture.preset relyst/sprite_op.preset relyst/creature.preset relyst/item.preset; do
  [ -f "$root/$f" ] || fail "$f is not in the install root" "$work/install.log"
done
[ -x "$root/relyst/relyst-cli" ] || fail "relyst/relyst-cli is not an installed program" "$work/install.log"
for d in dlss fonts logs videos; do
  [ -d "$root/$d" ] || fail "the folder $d is not in the install root" "$work/install.log"
done
for d in "$root"/*/; do
  d=$(basename "$d")
  grep -qF -- "\`$d/" <<< "$readme_root" || fail "the README's section on the install root does not name $d/"
done

"$gamegen" "$work/game" --minimal > "$work/gamegen.log" 2>&1 || fail "gamegen failed" "$work/gamegen.log"

# Hosts run from another folder with none of the start-up's overrides, so
# the folders come from the library's own place alone.
mkdir -p "$work/elsewhere"
cd "$work/elsewhere"
unset QZVIEW_DATA QZVIEW_SETTINGS QZVIEW_TEST QZVIEW_EXTRACT_TO_DISK
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}
# The fog and smoke are off: the hosts here check folders, not pictures.
export QZVIEW_VOL=0

# 2. A host that loads the library by path.
log=$work/qzhost.log
"$qzhost" --lib "$root/lib/libqzview.so" --game "$work/game" --level 1 --size 64x40 --frames 1 \
  --out "$work/frames" > "$log" 2>&1 || fail "qzhost failed with the installed library" "$log"
logged "qzhost: install root $root" "$log" || fail "qzhost did not name $root as the root it runs with" "$log"
logged "qzview: settings read from $root/data/settings.txt" "$log" ||
  fail "the start-up did not take $root for its root with its data folder $root/data" "$log"
logged "qzview: first run: making the relief maps from the game's own pictures ($root/relyst/relyst-cli)" "$log" ||
  fail "the start-up did not start the install root's maps tool" "$log"
logged "qzview: the relief maps: made" "$log" || fail "the maps tool did not make the relief maps" "$log"
[ -f "$root/data/relyst/made.txt" ] || fail "no made.txt in the data folder's relyst folder" "$log"
logged "qzview: level 1: " "$log" || fail "level 1 was not built" "$log"
[ ! -e "$root/data/settings.txt" ] || fail "settings.txt was made by a run that saved no setting" "$log"
while IFS= read -r line; do
  grep -qF -- "\"$line\"" <<< "$readme_text" || fail "the README does not explain the line \"$line\"" "$log"
done < <(grep '^ngx: ' "$log" || true)

# 3. A host built against the pkg-config file.
export PKG_CONFIG_PATH=$root/lib/pkgconfig
pc_root=$("$pkg_config" --variable=root qzview) || fail "pkg-config does not know qzview"
[ "$pc_root" = "$root" ] || fail "qzview.pc names the root $pc_root, not $root"
flags=$("$pkg_config" --cflags --libs qzview)
log=$work/linked_host.log
# The flags are words: unquoted on purpose. The header checks the
# snapshot's layout one way in C99 and another from C11 on.
for std in c11 c99; do
  "$cc" -std=$std -pedantic-errors -Wall -Wextra -Werror "$linked_host_c" $flags -o "$work/linked_host" > "$log" 2>&1 ||
    fail "a C host does not build as $std with: $flags" "$log"
done
"$work/linked_host" "$work/game" > "$log" 2>&1 || fail "the linked host failed" "$log"
logged "qzview: settings read from $root/data/settings.txt" "$log" ||
  fail "the linked host's library did not take $root for its root" "$log"
if logged "qzview: first run" "$log"; then
  fail "the maps tool ran again although made.txt is there" "$log"
fi
# The same host built with a relative PKG_CONFIG_PATH and started from a
# third folder: the header, the library and its run-time path still found.
flags=$(PKG_CONFIG_PATH=../root/lib/pkgconfig "$pkg_config" --cflags --libs qzview) ||
  fail "pkg-config does not know qzview through a relative PKG_CONFIG_PATH"
"$cc" -std=c11 "$linked_host_c" $flags -o "$work/linked_host" > "$log" 2>&1 ||
  fail "a C host does not build with a relative PKG_CONFIG_PATH, with: $flags" "$log"
mkdir -p "$work/third"
(cd "$work/third" && "$work/linked_host" "$work/game") > "$log" 2>&1 ||
  fail "the host built with a relative PKG_CONFIG_PATH does not run from another folder" "$log"
logged "qzview: settings read from $root/data/settings.txt" "$log" ||
  fail "that host's library did not take $root for its root" "$log"
echo "install_root: $root laid out; both hosts found it, its data folder and its maps tool"
# The root holds a copy of the library with its debug information: not kept.
rm -rf "$root"
