# x86-64 with musl, the C library of most router firmware: Debian's
# musl-tools and musl-dev (musl-gcc). The programs run natively.
#   cmake -S . -B build-x86_64-linux-musl -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-linux-musl.cmake
#
# musl comes with no C++ runtime, and the library needs none: its C++ uses
# header templates only (span, cstdint, ...) and it is linked as C. So g++
# compiles it over musl's headers, with libstdc++'s header directories put
# first, since its <cstdlib> and the like go on to the C library's headers
# with #include_next. Only the library, the command and the C test drivers
# are built; GoogleTest and the scripted server come from a native build
# (DNSQ_HOST_BUILD, see tests/README.md).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DNSQ_NO_CXX_RUNTIME ON)
set(DNSQ_LIBC_SONAME libc.so)

set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
find_program(CMAKE_READELF readelf)
find_program(CMAKE_NM nm)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE dnsq_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE dnsq_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc \
-isystem /usr/include/c++/${dnsq_gcc_version} \
-isystem /usr/include/x86_64-linux-gnu/c++/${dnsq_gcc_version} \
-isystem ${dnsq_gcc_include} -isystem /usr/include/x86_64-linux-musl \
-D'__GLIBC_PREREQ(major,minor)=0'")

# Nothing here can link a C++ program, so the compiler checks stop at the
# object file.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl /usr/include/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
