#!/usr/bin/env bash
# Installs, from Debian's archive, exactly what the build and the tests need.
# Idempotent and quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libosip2-dev libssl-dev openssl libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  sip-tester iproute2 util-linux procps
  python3 python3-pytest
  libbcg729-dev
  # tools/make-audio-assets.sh only (the built-in prompts); a normal build needs neither
  espeak-ng sox
  # The appliance (32-bit x86): the cross toolchain, its libraries, and qemu
  # to run what it builds
  crossbuild-essential-i386 qemu-user
  libosip2-dev:i386 libssl-dev:i386 libsystemd-dev:i386 libbcg729-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 pkgconf:i386
  # The Debian package and its checks
  debhelper scdoc lintian systemd man-db
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The :i386 packages need the architecture; Debian's archive has it.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# --no-remove: the :i386 development packages sit beside the native ones;
# nothing already installed may be taken away for them.
$SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
