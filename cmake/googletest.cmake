# GoogleTest for the tests, as GTest::gtest and GTest::gtest_main: the
# target's own when it has one, else built once in this tree from the source
# that Debian's googletest package ships. Nothing is downloaded.
include(${CMAKE_CURRENT_LIST_DIR}/find_googletest.cmake)
dnsq_find_googletest()

function(dnsq_build_googletest)
  if(NOT EXISTS ${DNSQ_GTEST_SOURCE}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest for this target, and no source in ${DNSQ_GTEST_SOURCE} "
      "(Debian: apt-get install googletest)")
  endif()
  message(STATUS "GoogleTest: building ${DNSQ_GTEST_SOURCE} for this target")
  # Static and without gmock, whatever this project's own switches say.
  set(BUILD_SHARED_LIBS OFF)
  set(INSTALL_GTEST OFF)
  set(gtest_force_shared_crt OFF)
  add_subdirectory(${DNSQ_GTEST_SOURCE}/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    # Its headers are included like a system library's: this project's
    # warnings are not for them.
    get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${lib} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
    if(NOT TARGET GTest::${lib})  # newer sources make the alias themselves
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endfunction()

if(NOT GTest_FOUND)
  dnsq_build_googletest()
endif()
