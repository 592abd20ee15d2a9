#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch root (no root rights,
# nothing installed into the system) and starts the unpacked program offscreen for a user without
# a data root: it must set one up, upgrade its database and open the contact list.
# usage: debian_package.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$scratch"/out/*.deb)
info=$(dpkg-deb --info "$deb")
echo "$info" | sed -n '/Package:/,/Description:/p'
# The dependencies come from dpkg-shlibdeps (the Qt libraries the program links), plus the
# SQLite driver that Qt loads at run time.
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6widgets6 libqt6sql6 libc6 libqt6sql6-sqlite; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done
[ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "no maintainer"
[ "$(dpkg-deb --field "$deb" Section)" = misc ] || fail "section"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/crvp usr/share/applications/org.example.crvp.desktop \
         usr/share/metainfo/org.example.crvp.metainfo.xml usr/share/crvp/res/schema.sql \
         usr/share/crvp/res/skeleton/data/pref.ini usr/share/crvp/placeholder.png \
         usr/share/icons/hicolor/scalable/apps/org.example.crvp.svg \
         usr/share/icons/hicolor/48x48/apps/org.example.crvp.png \
         usr/share/icons/hicolor/128x128/apps/org.example.crvp.png \
         usr/share/icons/hicolor/256x256/apps/org.example.crvp.png \
         usr/share/man/man1/crvp.1.gz usr/share/bash-completion/completions/crvp \
         usr/share/doc/crvp/copyright usr/share/doc/crvp/changelog.gz; do
  [ -f "$root/$f" ] || fail "missing in the package: $f"
done
# The file manager offers the program for vCard and CSV files and passes them on.
desktop="$root/usr/share/applications/org.example.crvp.desktop"
grep -qx 'MimeType=text/vcard;text/x-vcard;text/csv;' "$desktop" || fail "desktop entry: MimeType"
grep -qx 'Exec=crvp %F' "$desktop" || fail "desktop entry: Exec"
# The installed completion registers itself; the page is the one man reads.
bash -c "source '$root/usr/share/bash-completion/completions/crvp' && complete -p crvp" \
  | grep -qx 'complete -F _crvp crvp' || fail "bash completion not registered"
zcat "$root/usr/share/man/man1/crvp.1.gz" | grep -q '^\.TH CRVP 1' || fail "man page"
# Debian's checks: no error and no warning (see docs/development.md for the notes it keeps).
if command -v lintian >/dev/null; then
  tags=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || fail "lintian: $tags"
fi
if command -v file >/dev/null; then
  file "$root/usr/bin/crvp" | grep -q "not stripped" && fail "program not stripped"
fi

# A fresh user; the unpacked tree stands for a package installed under another prefix.
home="$scratch/home"
mkdir -p "$home"
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$scratch" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' \
    CRVP_QUIT_AFTER_START=1 timeout 60 "$root/usr/bin/crvp" 2>"$scratch/stderr"
}
run || { cat "$scratch/stderr" >&2; fail "the unpacked program did not open its list (status $?)"; }
cat "$scratch/stderr"
data="$home/share/hvd/crvp/data"
[ -f "$data/pref.ini" ] || fail "no pref.ini"
# The program writes its own keys on top of the skeleton's.
grep -q "^language=german" "$data/pref.ini" || fail "pref.ini is not the skeleton's"
[ "$(sqlite3 "$data/crvp.sqlite" "SELECT count(*) FROM sqlite_master WHERE name = 'crvp'")" = 1 ] \
  || fail "database not upgraded"
grep -q "^list open: yes" "$scratch/stderr" || fail "list not opened"
grep -q "^data root: $home/share/hvd/crvp/$" "$scratch/stderr" || fail "wrong data root"

# The second start finds that root and neither replaces the settings nor the database.
echo "; kept" >>"$data/pref.ini"
# Written by the program: the file's name order index takes rows only from connections that
# have its collation, which the sqlite3 shell lacks.
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kept;;;;\r\nFN:Kept\r\nEND:VCARD\r\n' >"$scratch/kept.vcf"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$scratch" QT_QPA_PLATFORM=offscreen timeout 60 "$root/usr/bin/crvp" import \
  "$scratch/kept.vcf" >/dev/null || fail "import of the kept contact"
run || { cat "$scratch/stderr" >&2; fail "second start"; }
tail -n 1 "$data/pref.ini" | grep -q "; kept" || fail "pref.ini replaced"
grep -q "^list open: yes, 1 contacts" "$scratch/stderr" || fail "database replaced: $(cat "$scratch/stderr")"
echo "package ok: $(basename "$deb")"
