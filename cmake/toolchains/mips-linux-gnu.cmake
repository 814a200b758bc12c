# big-endian MIPS32 (o32), the classic router CPU:
# Debian's g++-mips-linux-gnu, run under qemu-mips.
#   cmake -S . -B build-mips-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR mips)
set(DNSQ_TRIPLET mips-linux-gnu)
set(DNSQ_QEMU qemu-mips)
set(DNSQ_LOADER ld.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
