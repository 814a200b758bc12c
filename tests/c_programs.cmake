# The tests that are C programs alone, built wherever the library is, even
# for a target without a C++ runtime.

# The public header compiled as strict C99, linked against the shared library.
add_executable(c_header_test c_header_test.c)
target_link_libraries(c_header_test PRIVATE dnsq)
set_target_properties(c_header_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
target_compile_options(c_header_test PRIVATE -Wall -Wextra -pedantic -Werror)
add_test(NAME c_header_test COMMAND c_header_test)
set_tests_properties(c_header_test PROPERTIES LABELS unit)

# The same under strict POSIX.1-2008, with the feature macro that the header
# asks for to see h_errno and its values.
add_executable(strict_posix_test strict_posix_test.c)
target_link_libraries(strict_posix_test PRIVATE dnsq)
set_target_properties(strict_posix_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF)
target_compile_definitions(strict_posix_test PRIVATE _POSIX_C_SOURCE=200809L _DEFAULT_SOURCE)
target_compile_options(strict_posix_test PRIVATE -Wall -Wextra -pedantic -Werror)
add_test(NAME strict_posix_test COMMAND strict_posix_test)
set_tests_properties(strict_posix_test PROPERTIES LABELS unit)

# The dynamic interface, where the library is a shared one.
if(BUILD_SHARED_LIBS)
  # A program's own functions named like the library's exports are never
  # called by the library.
  add_executable(interposition_test interposition_test.c)
  target_link_libraries(interposition_test PRIVATE dnsq)
  add_test(NAME interposition_test COMMAND interposition_test)
  set_tests_properties(interposition_test PROPERTIES LABELS unit)

  add_test(NAME exports_test COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/exports_test.sh
    $<TARGET_FILE:dnsq> ${PROJECT_SOURCE_DIR}/include/dnsq.h ${DNSQ_SANITIZE})
  # The target's own binutils read the target's library; the toolchain file
  # names the target's libc where it is not glibc's.
  if(NOT DEFINED DNSQ_LIBC_SONAME)
    set(DNSQ_LIBC_SONAME libc.so.6)
  endif()
  set_tests_properties(exports_test PROPERTIES LABELS unit
    ENVIRONMENT "NM=${CMAKE_NM};READELF=${CMAKE_READELF};DNSQ_LIBC_SONAME=${DNSQ_LIBC_SONAME}")
endif()
