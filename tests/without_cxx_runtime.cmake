# A target without a C++ runtime (musl on Debian): only the library, the
# command and the C test programs are built for it. The command, install and
# lab tests drive those with programs of a native build of this project,
# named by DNSQ_HOST_BUILD: its command test (GoogleTest) and its scripted
# DNS server. They run on this machine, as the target's programs do.
set(DNSQ_HOST_BUILD "" CACHE PATH
  "A native build of this project, with its tests built, to test this build with")

include(${CMAKE_CURRENT_SOURCE_DIR}/c_programs.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/examples.cmake)

if(NOT DNSQ_HOST_BUILD)
  message(STATUS "No C++ runtime for this target: the command, install and lab tests "
    "need -DDNSQ_HOST_BUILD=<a native build>")
  return()
endif()
if(NOT DNSQ_BUILD_TOOLS)
  return()
endif()
set(DNSQ_HOST_SCRIPTED_DNS ${DNSQ_HOST_BUILD}/tests/scripted_dns_server)

# The native command test, run against this build's command.
add_test(NAME dnsq_command_test COMMAND ${DNSQ_HOST_BUILD}/tests/dnsq_command_test)
set_tests_properties(dnsq_command_test PROPERTIES LABELS sandbox TIMEOUT 300
  ENVIRONMENT "DNSQ_COMMAND=$<TARGET_FILE:dnsq_tool>")

add_test(NAME install_test COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh
  ${PROJECT_BINARY_DIR} ${DNSQ_HOST_SCRIPTED_DNS})
set_tests_properties(install_test PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "CC=${CMAKE_C_COMPILER};DNSQ_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE};READELF=${CMAKE_READELF}")

add_subdirectory(lab)
