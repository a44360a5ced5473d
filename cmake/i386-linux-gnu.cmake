# Cross build for the appliance: 32-bit x86 Linux, with Debian's
# crossbuild-essential-i386 and the :i386 development packages
# (scripts/install-deps.sh --i386 installs them).
#
#   cmake -S . -B build/i386 --toolchain cmake/i386-linux-gnu.cmake
#
# Test programs run under qemu-i386 (package qemu-user): CTest puts the
# emulator in front of every test executable.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

find_program(VELMORA_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_QEMU_I386})

# Libraries and headers of the :i386 packages live in Debian's multiarch
# directories; programs (the emulator, the compilers) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu /)

# pkg-config reads the i386 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
