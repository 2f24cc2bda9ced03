#!/usr/bin/env bash
# The Debian package end to end, as root on a throw-away or CI machine:
# its metadata and file list, install with apt-get, the installed app in a
# real window (installed.e2e.mjs, as an unprivileged user, no network but
# loopback), then removal, after which nothing of ours is left.
# The machine is put back on every exit: the package purged, and whatever
# apt-get pulled in for it removed again.
#
#   tests/package/run.sh <package.deb>
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
deb="$(realpath "${1:?usage: run.sh <package.deb>}")"
NAME=velmora-pro
VERSION="$(sed -n 's/^project(velmora_pro VERSION \([0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")"
[ -n "$VERSION" ] || { echo "no project version in CMakeLists.txt" >&2; exit 2; }
ARTIFACTS="${VELMORA_ARTIFACTS:-$here/artifacts/package}"
# Without the recommended fonts (about 150 MB installed): the Recommends
# field is checked below.
APT=(apt-get -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends)
export DEBIAN_FRONTEND=noninteractive

fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
check_eq() { # what, expected, actual
  if [ "$2" != "$3" ]; then fail "$1: expected '$2', got '$3'"; else echo "ok: $1"; fi
}

[ "$(id -u)" -eq 0 ] || { echo "run.sh installs a package: run it as root" >&2; exit 2; }
[ -f "$deb" ] || { echo "no package at $deb" >&2; exit 2; }

status_of() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }

work="$(mktemp -d /tmp/velmora-package.XXXXXX)"
chmod 755 "$work"
installed_before="$work/installed-before"
pulled_in=()
# The ordinary user the installed app runs as: an account of this run's own,
# removed with it, so whatever that user leaves anywhere is the app's (nobody
# is shared with the machine's other programs).
RUN_USER=velmora-pkgtest
made_user=""
restore() {
  local rc=$?
  set +e
  local st
  st="$(status_of "$NAME")"
  if [ -n "$st" ] && [ "$st" != not-installed ]; then
    dpkg --purge "$NAME" >/dev/null
  fi
  # Only what this run's apt-get installed, and only if still there.
  local extra=()
  for p in "${pulled_in[@]}"; do
    [ "$(status_of "$p")" = installed ] && extra+=("$p")
  done
  [ "${#extra[@]}" -eq 0 ] || "${APT[@]}" purge "${extra[@]}" >/dev/null
  [ -z "$made_user" ] || userdel -f "$RUN_USER" >/dev/null 2>&1
  rm -rf "$work"
  exit "$rc"
}
trap restore EXIT
trap 'exit 130' INT TERM

# A left-over of an interrupted run would hide a broken install.
if [ -n "$(status_of "$NAME")" ] && [ "$(status_of "$NAME")" != not-installed ]; then
  echo "purging an earlier $NAME" >&2
  dpkg --purge "$NAME" >/dev/null
fi
if getent passwd "$RUN_USER" >/dev/null; then
  echo "removing the user of an earlier run ($RUN_USER)" >&2
  userdel -f "$RUN_USER" >/dev/null 2>&1
fi

echo "== metadata"
field() { dpkg-deb -f "$deb" "$1"; }
check_eq "file name" "${NAME}_${VERSION}_amd64.deb" "$(basename "$deb")"
check_eq Package "$NAME" "$(field Package)"
check_eq Version "$VERSION" "$(field Version)"
check_eq Architecture amd64 "$(field Architecture)"
check_eq Maintainer "Talvex Team" "$(field Maintainer | sed 's/ *<.*//')"
maintainer_address="$(field Maintainer | sed -n 's/.*<\(.*\)>$/\1/p')"
[ -n "$maintainer_address" ] && echo "ok: Maintainer has an address ($maintainer_address)" || fail "Maintainer has no address"
check_eq "Description (first line)" "Talvex + AI Tokens Desktop App" "$(field Description | sed -n 1p)"
check_eq Section net "$(field Section)"
depends="$(field Depends)"
echo "Depends: $depends"
has_dep() { tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qx "$1"; }
for p in libayatana-appindicator3-1 openvpn ca-certificates; do
  has_dep "$p" && echo "ok: depends on $p" || fail "Depends lacks $p"
done
# Fonts for every script of the page's languages (CJK among them).
recommends="$(field Recommends)"
echo "Recommends: $recommends"
for p in fonts-noto-core fonts-noto-cjk; do
  tr ',' '\n' <<<"$recommends" | sed 's/^ *//; s/ .*//' | grep -qx "$p" && echo "ok: recommends $p" || fail "Recommends lacks $p"
done

echo "== file list"
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6, $7, $8 }' >"$work/contents"
files="$(awk '$1 !~ /^d/ { print $3 }' "$work/contents" | sort)"
expected="$( {
  echo ./usr/bin/$NAME
  echo ./usr/lib/$NAME/$NAME
  echo ./usr/share/applications/$NAME.desktop
  echo ./usr/share/doc/$NAME/copyright
  echo ./usr/share/doc/$NAME/changelog.gz
  echo ./usr/share/man/man1/$NAME.1.gz
  echo ./usr/share/metainfo/com.talvex.desktop.metainfo.xml
  for s in 16 22 24 32 48 64 128 256 512; do echo "./usr/share/icons/hicolor/${s}x${s}/apps/$NAME.png"; done
  for f in 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico; do echo "./usr/share/$NAME/icons/$f"; done
} | sort)"
if [ "$files" = "$expected" ]; then echo "ok: files"; else
  fail "files differ from the expected list:"; diff <(echo "$expected") <(echo "$files") >&2 || true
fi
check_eq "bin link" "-> ../lib/$NAME/$NAME" "$(awk -v p="./usr/bin/$NAME" '$3 == p { print $4, $5 }' "$work/contents")"
bad_owner="$(awk '$2 != "root/root"' "$work/contents")"
[ -z "$bad_owner" ] && echo "ok: owned by root" || fail "not owned by root: $bad_owner"
check_eq "executable mode" "-rwxr-xr-x" "$(awk -v p="./usr/lib/$NAME/$NAME" '$3 == p { print $1 }' "$work/contents")"
odd_modes="$(awk '$1 !~ /^d/ && $1 != "-rw-r--r--" && $3 !~ /\/(bin|lib\/'$NAME')\/'$NAME'$/' "$work/contents")"
[ -z "$odd_modes" ] && echo "ok: data files 0644" || fail "data files with other modes: $odd_modes"

echo "== unpacked contents"
dpkg-deb -x "$deb" "$work/root"
exe="$work/root/usr/lib/$NAME/$NAME"
# (Whole outputs into files: an early-exiting grep would break the pipe.)
readelf -S "$exe" >"$work/sections"
grep -q '\.debug_info' "$work/sections" && fail "the executable is not stripped" || echo "ok: stripped"
# Every library the executable links comes from a package it depends on.
ldconfig -p >"$work/ldconfig"
while read -r soname; do
  lib="$(awk -v s="$soname" '$1 == s && /x86-64/ && !found { print $NF; found = 1 }' "$work/ldconfig")"
  [ -n "$lib" ] || { fail "$soname not found on this machine"; continue; }
  pkg="$(dpkg -S "$(realpath "$lib")" 2>/dev/null || dpkg -S "$lib" 2>/dev/null)" || { fail "no package owns $lib"; continue; }
  pkg="${pkg%%:*}"
  has_dep "$pkg" || fail "$soname ($pkg) is linked but not a dependency"
done < <(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "ok: linked libraries checked"
desktop="$work/root/usr/share/applications/$NAME.desktop"
desktop-file-validate "$desktop" && echo "ok: desktop entry validates" || fail "desktop-file-validate"
entry() { sed -n "s/^$1=//p" "$desktop"; }
check_eq "entry Name" "Velmora-Pro" "$(entry Name)"
check_eq "entry Exec" "$NAME" "$(entry Exec)"
check_eq "entry Icon" "$NAME" "$(entry Icon)"
check_eq "entry Categories" "Network;" "$(entry Categories)"
metainfo="$work/root/usr/share/metainfo/com.talvex.desktop.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$work/appstream" 2>&1 \
  && echo "ok: AppStream metainfo validates" || { cat "$work/appstream" >&2; fail "appstreamcli validate"; }
check_eq "metainfo launchable" "$NAME.desktop" \
  "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")"
check_eq "metainfo release" "$VERSION" "$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo")"
zcat "$work/root/usr/share/man/man1/$NAME.1.gz" >"$work/manpage"
for word in '\-\-help' '\-\-version' VPN_DAEMON_SOCKET GTK_THEME HOME XDG_DATA_HOME TMPDIR; do
  grep -qF -- "$word" "$work/manpage" && echo "ok: the manual names $word" || fail "the manual lacks $word"
done
# --help and --version answer on standard output without a display (a window
# would fail to open) and exit 0.
for opt in --version --help; do
  out="$(env -i PATH=/usr/bin:/bin HOME="$work" "$exe" "$opt" 2>"$work/opt.err")" && rc=0 || rc=$?
  check_eq "$opt exit" 0 "$rc"
  check_eq "$opt standard error" "" "$(cat "$work/opt.err")"
  case "$opt" in
    --version) check_eq "--version" "Velmora Pro $VERSION" "$out" ;;
    --help) grep -q '^Usage: velmora-pro' <<<"$out" && echo "ok: --help prints the usage" || fail "--help: $out" ;;
  esac
done
# Lintian with its default profile: no error and no warning (its exit
# status is 2 when it shows one; any other non-zero status is its own failure).
lintian_rc=0
lintian --fail-on error,warning --tag-display-limit 0 --display-level '>=warning' "$deb" >"$work/lintian" 2>&1 \
  || lintian_rc=$?
grep -v '^N:' "$work/lintian" | sed 's/^/  lintian: /'
tags="$(sed -n 's/^\([EW]\): [^:]*: \([^ ]*\).*/\1 \2/p' "$work/lintian" | sort -u)"
if [ "$lintian_rc" -ne 0 ] && [ "$lintian_rc" -ne 2 ]; then fail "lintian did not run (exit $lintian_rc)"
elif [ -n "$tags" ] || [ "$lintian_rc" -ne 0 ]; then fail "lintian: $(tr '\n' ' ' <<<"$tags")"
else echo "ok: lintian shows no error and no warning"; fi
for s in 16 22 24 32 48 64 128 256 512; do
  check_eq "icon ${s}x${s}" "${s}x${s}" "$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/${s}x${s}/apps/$NAME.png")"
done

echo "== install"
dpkg-query -W -f='${binary:Package}\n' | sed 's/:.*//' | sort -u >"$installed_before"
mapfile -t planned < <("${APT[@]}" install -s "$deb" | sed -n 's/^Inst \([^ :]*\).*/\1/p')
for p in "${planned[@]}"; do
  [ "$p" = "$NAME" ] || grep -qx "$p" "$installed_before" || pulled_in+=("$p")
done
echo "apt-get pulls in: ${pulled_in[*]:-nothing}"
"${APT[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; exit 1; }
check_eq "installed" "install ok installed" "$(dpkg-query -W -f='${Status}' "$NAME")"
check_eq "command on PATH" "/usr/bin/$NAME" "$(command -v $NAME)"
check_eq "link resolves" "/usr/lib/$NAME/$NAME" "$(realpath /usr/bin/$NAME)"

echo "== the installed app, as an ordinary user"
# The scripts the unprivileged user runs are copied out: the checkout may
# sit where that user cannot read.
suite="$work/suite"
mkdir -p "$suite/tests/e2e/lib" "$suite/tests/package" "$suite/scripts" "$work/user/home" "$work/user/tmp" "$work/user/artifacts"
cp "$here/tests/e2e/lib/harness.mjs" "$suite/tests/e2e/lib/"
cp "$here/tests/package/installed.e2e.mjs" "$suite/tests/package/"
cp "$here/scripts/with-display.sh" "$suite/scripts/"
useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$RUN_USER"
made_user=1
chown -R "$RUN_USER:$RUN_USER" "$work/user"
# The X server's socket folder is system state; have it before the run so
# anything of the user's left behind afterwards is the app's.
mkdir -p -m 1777 /tmp/.X11-unix
# What the run writes falls between the two stamps; a file dated later (by
# another program, or in the future) is not the run's.
touch "$work/stamp"
sleep 1
run_rc=0
unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
  setpriv --reuid="$RUN_USER" --regid="$RUN_USER" --clear-groups \
  env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 \
    HOME="$work/user/home" TMPDIR="$work/user/tmp" \
    VPN_DAEMON_SOCKET="$work/user/tmp/no-daemon.sock" \
    VELMORA_SOURCE_DIR="$suite" VELMORA_PACKAGE_ARTIFACTS="$work/user/artifacts" \
  "$suite/scripts/with-display.sh" node --test --test-concurrency=1 "$suite/tests/package/installed.e2e.mjs" \
  || run_rc=$?
touch "$work/stamp-end"
[ "$run_rc" -eq 0 ] && echo "ok: the installed app ran" || fail "the installed app (exit $run_rc)"
mkdir -p "$ARTIFACTS"
cp -r "$work/user/artifacts/." "$ARTIFACTS/" 2>/dev/null || true
# The user could write only to its own folders; nothing of its may stay elsewhere.
strays="$(find / \( -path /proc -o -path /sys -o -path /dev -o -path "$work" \) -prune -o \
  -user "$RUN_USER" -newer "$work/stamp" ! -newer "$work/stamp-end" -print 2>/dev/null || true)"
[ -z "$strays" ] && echo "ok: nothing written outside the user's folders" || fail "left outside the user's folders: $strays"

echo "== removal"
dpkg -r "$NAME" >/dev/null
st="$(status_of "$NAME")"
check_eq "status after dpkg -r" "not-installed" "${st:-not-installed}"
left=()
while read -r p; do
  p="${p#.}"
  [ -n "$p" ] && [ "$p" != / ] || continue
  p="${p%/}"
  if [ -e "$p" ] || [ -L "$p" ]; then
    # A folder may stay only when another package owns it.
    if [ -d "$p" ] && [ ! -L "$p" ] && dpkg -S "$p" >/dev/null 2>&1; then continue; fi
    left+=("$p")
  fi
done < <(awk '{ print $3 }' "$work/contents")
[ "${#left[@]}" -eq 0 ] && echo "ok: nothing of ours left" || fail "left after removal: ${left[*]}"

if [ "$fails" -gt 0 ]; then
  echo "$fails check(s) failed" >&2
  exit 1
fi
echo "package test passed"
