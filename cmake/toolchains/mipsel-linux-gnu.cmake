# little-endian MIPS32 (o32):
# Debian's g++-mipsel-linux-gnu, run under qemu-mipsel.
#   cmake -S . -B build-mipsel-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(DNSQ_TRIPLET mipsel-linux-gnu)
set(DNSQ_QEMU qemu-mipsel)
set(DNSQ_LOADER ld.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
