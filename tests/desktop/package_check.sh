#!/usr/bin/env bash
# Checks the Debian package and the files a desktop reads: the desktop entry and the metainfo
# validate, lintian finds no error in the package, and (as root, on a machine that may be changed)
# the package installs with apt, its programs run from PATH, an .iso file is offered to Vemor,
# and purging it leaves none of its files behind.
# Usage: package_check.sh PACKAGE.deb
set -euo pipefail
deb=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../../data
status=0
fail() { echo "package check: $*"; status=1; }
# Every program the check runs, as root or not, keeps to folders of its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

desktop-file-validate "$data"/*.desktop || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$data"/*.metainfo.xml || fail "the metainfo does not validate"
lintian --fail-on error "$deb" || fail "lintian found errors"

# The man page and the completion know every command the program has (they are written by hand
# and read off --help respectively, so both can fall behind it).
cli=$(dirname "$deb")/bin/vemor-cli
if [ -x "$cli" ]; then
  commands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }')
  [ -n "$commands" ] || fail "vemor-cli --help lists no commands"
  page=$(sed 's/\\-/-/g' "$here/../../docs/man/vemor-cli.1")
  for command in $commands; do
    grep -q "^\.BR\? .*\b$command\b" <<<"$page" || fail "the man page of vemor-cli does not know '$command'"
  done
  completed=$(PATH=$(dirname "$cli"):$PATH bash -c 'source "$1"; COMP_WORDS=(vemor-cli ""); COMP_CWORD=1; _vemor_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$data/completion/vemor-cli")
  [ "$(echo "$completed" | sort)" = "$(echo "$commands" | sort)" ] || fail "the completion offers other commands than vemor-cli has: $completed"
  options=$(PATH=$(dirname "$cli"):$PATH bash -c 'source "$1"; COMP_WORDS=(vemor-cli burn --ver); COMP_CWORD=2; _vemor_cli; echo "${COMPREPLY[*]}"' _ "$data/completion/vemor-cli")
  [ "$options" = "--verify" ] || fail "the completion of 'vemor-cli burn --ver' is '$options'"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "package check: installing the package needs root; run as root to check install and purge"
  exit $status
fi


# Files, not folders: folders such as /usr/bin stay when the package goes.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >"$work/files"
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt could not install the package"; exit 1; }

(cd "$work" && PATH=/usr/bin:/bin vemor --version) | grep -qx "vemor [0-9.]*" || fail "vemor --version from PATH"
(cd "$work" && PATH=/usr/bin:/bin VEMOR_VDRIVE_DIR=$work/vd vemor-cli drives) >"$work/drives" 2>&1 || true
grep -q "V:" "$work/drives" || { cat "$work/drives"; fail "vemor-cli drives from PATH does not list the virtual recorder"; }
[ -x /usr/libexec/vemor/VurerAvuzad.exe ] || fail "the viewer is not in /usr/libexec/vemor"
# A file manager offers the program for an .iso file through the desktop database.
grep -q "^application/x-cd-image=.*example.vemor.Vemor.desktop" /usr/share/applications/mimeinfo.cache ||
  fail "the desktop database does not offer Vemor for application/x-cd-image"
[ -f /usr/share/man/man1/vemor-cli.1.gz ] || fail "no man page for vemor-cli"
[ -f /usr/share/bash-completion/completions/vemor-cli ] || fail "no bash completion"

DEBIAN_FRONTEND=noninteractive apt-get purge -y vemor >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt could not purge the package"; }
left=0
while read -r file; do
  if [ -e "$file" ] || [ -L "$file" ]; then
    echo "left behind: $file"
    left=1
  fi
done <"$work/files"
[ "$left" -eq 0 ] || fail "purging the package left files behind"
[ ! -d /usr/libexec/vemor ] || fail "purging the package left /usr/libexec/vemor"
grep -q "example.vemor.Vemor" /usr/share/applications/mimeinfo.cache 2>/dev/null &&
  fail "the desktop database still offers Vemor"
[ "$status" -eq 0 ] && echo "package check: installed, ran from PATH, purged without a trace"
exit $status
