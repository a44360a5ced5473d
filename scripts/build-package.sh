#!/usr/bin/env bash
# Builds the Debian packages velmora and velmora-runtime-sim into dist/:
#
#   scripts/build-package.sh              for this machine's architecture
#   scripts/build-package.sh --arch i386  for the appliance, cross-built;
#                                         the unit tests run under qemu-i386
#   --no-check                            without the unit tests
#
# It installs what is missing, copies the source tree to build/package/velmora
# (dpkg-buildpackage writes its results beside the tree it builds) and runs
# dpkg-buildpackage -b -us -uc there, with -a ARCH for a cross build. The
# same command works by hand in a clean source tree.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=""
check=1
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch="${2:?--arch needs an architecture}"; shift 2 ;;
    --no-check) check=0; shift ;;
    *) echo "usage: $0 [--arch ARCH] [--no-check]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

# Options given in the environment are kept (CI adds noddebs).
options="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
[ "$check" -eq 1 ] || options="$options nocheck"
args=(-b -us -uc)
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  args+=("-a$arch")
  # debian/rules runs the unit tests under qemu-user.
  options="$options crossbuildcanrunhostbinaries"
fi

stage=build/package
rm -rf "$stage"
mkdir -p "$stage/velmora"
tar --exclude=./.git --exclude=./build --exclude=./dist --exclude='./obj-*' -cf - . | tar -C "$stage/velmora" -xf -
(cd "$stage/velmora" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage "${args[@]}")

version=$(dpkg-parsechangelog -SVersion)
host=$(dpkg-architecture ${arch:+-a"$arch"} -qDEB_HOST_ARCH 2>/dev/null)
mkdir -p dist
mv -f "$stage"/velmora*_"${version}"_"${host}".* dist/
ls -l dist/
echo "build tree: $stage/velmora/obj-$(dpkg-architecture ${arch:+-a"$arch"} -qDEB_HOST_GNU_TYPE 2>/dev/null)"
