# 64-bit ARM:
# Debian's g++-aarch64-linux-gnu, run under qemu-aarch64.
#   cmake -S . -B build-aarch64-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DNSQ_TRIPLET aarch64-linux-gnu)
set(DNSQ_QEMU qemu-aarch64)
set(DNSQ_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
