# dnsq_find_googletest(): GoogleTest installed for the target, if any
# (GTest_FOUND and, when found, its GTest:: targets in the calling folder).
macro(dnsq_find_googletest)
  if(CMAKE_CROSSCOMPILING)
    # Only a package made for the target (libgtest-dev:ARCH) carries a
    # configuration in the target's library directory; the build machine's
    # GoogleTest must not be taken for it.
    find_package(GTest CONFIG QUIET)
  else()
    find_package(GTest QUIET)
  endif()
endmacro()
