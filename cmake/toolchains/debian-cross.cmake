# Shared part of the toolchain files for Debian's cross compilers
# (g++-TRIPLET): the compilers, the target's binutils, the target's own
# files for find_*, and qemu-user to run the target's programs, so that
# ctest runs the tests under emulation with no further step.
# Input: DNSQ_TRIPLET, DNSQ_QEMU (the qemu-user program), DNSQ_LOADER (the
# target's dynamic loader, in lib/ of its sysroot), CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${DNSQ_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DNSQ_TRIPLET}-g++)
# The target's own binutils for the tests that read the binaries (nm, readelf).
foreach(tool AR RANLIB NM OBJCOPY OBJDUMP READELF STRIP)
  string(TOLOWER ${tool} name)
  find_program(CMAKE_${tool} ${DNSQ_TRIPLET}-${name})
endforeach()

# Debian keeps each cross target's libraries under /usr/TRIPLET, and
# multiarch packages of the target (libgtest-dev:ARCH) under
# /usr/lib/TRIPLET, which CMake reaches through CMAKE_LIBRARY_ARCHITECTURE.
set(DNSQ_TARGET_ROOT /usr/${DNSQ_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${DNSQ_TARGET_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run under qemu-user, started by the target's own
# loader with the sysroot's libraries. Not with qemu's -L (QEMU_LD_PREFIX):
# that shows the program the sysroot wherever it has the path, "/" first, so
# a walk from "/" would find the sysroot's directories and not the machine's
# (/tmp, /proc). The build tree's own libraries are found by run path, as
# natively, and the installed command by its own, which --library-path
# would come before.
find_program(DNSQ_QEMU_PROGRAM ${DNSQ_QEMU})
if(DNSQ_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DNSQ_QEMU_PROGRAM} ${DNSQ_TARGET_ROOT}/lib/${DNSQ_LOADER}
    --library-path ${DNSQ_TARGET_ROOT}/lib)
endif()
