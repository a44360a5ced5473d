#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-package.sh left in dist/: the
# files each one installs (listed), the binaries' word size, lintian, the
# systemd unit (systemd-analyze verify) and the man pages (rendered).
#
#   scripts/check-package.sh [ARCH]     ARCH: the packages' (default: this machine's)
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-$(dpkg --print-architecture)}
version=$(dpkg-parsechangelog -SVersion)
bits=$(dpkg-architecture -a"$arch" -qDEB_HOST_ARCH_BITS 2>/dev/null)
gateway=dist/velmora_${version}_${arch}.deb
simulator=dist/velmora-runtime-sim_${version}_${arch}.deb
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# Every path a package holds, one a line, without the leading "./".
contents() { dpkg-deb --contents "$1" | awk '{print $6}' | sed 's|^\./||; s|/$||' | grep -v '^$'; }

for deb in "$gateway" "$simulator"; do
  [ -f "$deb" ] || fail "$deb not found (scripts/build-package.sh ${1:+--arch $1})"
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends
  dpkg-deb --contents "$deb"
  dpkg-deb -x "$deb" "$root"
done

# What each package must hold, and the simulator only in its own package.
for path in usr/sbin/velmora lib/systemd/system/velmora.service etc/default/velmora \
            usr/share/man/man8/velmora.8.gz; do
  contents "$gateway" | grep -qx "$path" || fail "velmora lacks /$path"
done
for path in usr/bin/velmora-runtime-sim usr/share/man/man1/velmora-runtime-sim.1.gz; do
  contents "$simulator" | grep -qx "$path" || fail "velmora-runtime-sim lacks /$path"
done
if contents "$gateway" | grep -q 'velmora-runtime-sim'; then fail "velmora holds the simulator"; fi

# The binaries are of the packages' word size (32 for the appliance).
for program in usr/sbin/velmora usr/bin/velmora-runtime-sim; do
  class=$(readelf -h "$root/$program" | awk '/Class:/ {print $2}')
  [ "$class" = "ELF$bits" ] || fail "/$program is $class, not ELF$bits"
  echo "/$program: $class, $(readelf -h "$root/$program" | sed -n 's/^ *Machine: *//p')"
done

echo "== lintian"
lintian --fail-on error,warning --display-info "dist/velmora_${version}_${arch}.changes"

echo "== systemd-analyze verify"
# The unit as installed, among this machine's units (the targets it names):
# its program and its man page are those of the package.
mkdir -p "$root/lib/systemd/system"
cp -an /lib/systemd/system/. "$root/lib/systemd/system/"
verify=$(MANPATH="$root/usr/share/man" \
  systemd-analyze verify --root="$root" "$root/lib/systemd/system/velmora.service" 2>&1) || {
  echo "$verify"
  fail "systemd-analyze verify failed"
}
[ -z "$verify" ] || { echo "$verify"; fail "systemd-analyze verify has complaints"; }
echo "velmora.service: verified"

echo "== man pages"
for page in usr/share/man/man8/velmora.8.gz usr/share/man/man1/velmora-runtime-sim.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings=all -l "$root/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; fail "/$page renders with warnings"; }
  MANWIDTH=80 man -l "$root/$page" 2>/dev/null | head -12
  echo "/$page: $(MANWIDTH=80 man -l "$root/$page" 2>/dev/null | wc -l) lines"
done
echo "check-package: the packages are sound"
