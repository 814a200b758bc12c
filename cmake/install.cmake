# Installation: the library with its SONAME links, the header, the manual
# pages, the command, a pkg-config file and a CMake package (dnsq::dnsq).
include(CMakePackageConfigHelpers)

install(TARGETS dnsq EXPORT dnsqTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/dnsq.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The library's manual: a page per export (or a .so link to its group's
# page), the overview dnsq(3), and the formats of the two files it reads.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}
  FILES_MATCHING PATTERN "*.[0-9]")
if(DNSQ_BUILD_TOOLS)
  # The command finds the library of its own prefix, wherever that is
  # installed, through a run path relative to itself. Under /usr and
  # /usr/local the loader finds it anyway, and a run path there would only
  # override the system's choice: it is taken out at install time, when the
  # prefix is known.
  get_target_property(dnsq_library_type dnsq TYPE)
  if(dnsq_library_type STREQUAL SHARED_LIBRARY)
    file(RELATIVE_PATH dnsq_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(dnsq_tool PROPERTIES INSTALL_RPATH "\$ORIGIN/${dnsq_bin_to_lib}")
  endif()
  install(TARGETS dnsq_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?\$\")
      file(RPATH_REMOVE FILE
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:dnsq_tool>\")
    endif()
  ")
  install(FILES ${PROJECT_SOURCE_DIR}/tools/dnsq.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(DNSQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dnsq)
install(EXPORT dnsqTargets NAMESPACE dnsq:: DESTINATION ${DNSQ_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dnsqConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dnsqConfig.cmake INSTALL_DESTINATION ${DNSQ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dnsqConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dnsqConfig.cmake ${PROJECT_BINARY_DIR}/dnsqConfigVersion.cmake
  DESTINATION ${DNSQ_CMAKE_DIR})

# The .pc file is written at install time, so that `cmake --install --prefix`
# gets paths of the prefix actually installed to.
install(CODE "
  set(DNSQ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(DNSQ_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(DNSQ_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/dnsq.pc.in\" \"${PROJECT_BINARY_DIR}/dnsq.pc\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/dnsq.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
