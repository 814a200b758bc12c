# 32-bit ARM, hard-float EABI:
# Debian's g++-arm-linux-gnueabihf, run under qemu-arm.
#   cmake -S . -B build-arm-linux-gnueabihf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DNSQ_TRIPLET arm-linux-gnueabihf)
set(DNSQ_QEMU qemu-arm)
set(DNSQ_LOADER ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
