# The library goes onto a router's flash beside everything else there, so
# its optimised builds are made for size. Debug information is untouched:
# only the stripped file is small.
#
#   dnsq_footprint(OBJECTS LIBRARY)
#
# - -Os: a lookup is almost all kernel time; its own code is a few thousand
#   instructions either way.
# - No unwind tables: nothing unwinds through the library. It throws
#   nothing, calls nobody back, and holds off thread cancellation while a
#   call runs. Debuggers read .debug_frame, which -g still emits.
# - One section per function and object, dropped by the linker when unused.
# - -fno-plt: with -z now every address is bound at load time anyway, so the
#   calls into libc go straight through the GOT.
# - No .comment section (-fno-ident): it holds only the compiler's version.
# - With GCC, the shared library is optimised whole at link time (-flto):
#   its internal functions are hidden, so the compiler may inline a function
#   called once into its caller, drop unused arguments and share constants
#   across files. The objects stay fat (-ffat-lto-objects): the internal
#   archive the tests link, and the static library, are made from the same
#   objects with ordinary code in them, and need no link-time step.
# - -nostartfiles: the C runtime's start files only run the constructors and
#   destructors of a library, and this one has none. Should one appear, its
#   reference to __dso_handle fails the link (--no-undefined).
# - -z noseparate-code: code and read-only data may share pages (the
#   default on x86-64 puts each on pages of its own, padding the file by up
#   to 12 KiB). It changes what is mapped executable, not how it loads.
# - MIPS: -z norelro. There the read-only-after-relocation part holds only the
#   init/fini arrays and a few pointers (the ABI keeps the GOT writable), and
#   ld aligns its end to the 64 KiB maximum page size, which pads the file by
#   up to 64 KiB. The maximum page size stays, since MIPS kernels may run
#   with 16 or 64 KiB pages.
# - MIPS, GCC 10 and later: --param=max-inline-insns-size=8. For code made
#   for size, GCC inlines a call only where its estimate says the code does
#   not grow. On MIPS a call costs more than that estimate: a PIC call loads
#   the callee's address into $t9 from the GOT, and $gp is reloaded after
#   it, with the callee's arguments moved into place and its results out.
#   Letting an inlined body be up to 8 instructions larger than the call it
#   replaces inlines the small helpers (the cursor's reads, the descriptor's
#   close, the cancellation guard) whose calls cost more than their bodies,
#   and the checks they repeat then fold away: 720 bytes fewer, stripped.
# - MIPS, GCC: -fno-shrink-wrap. Shrink-wrapping moves a function's register
#   saves onto the paths that use them, so an early exit skips them; on MIPS
#   that copies saves and restores (a store and a load per register) onto
#   several paths, which costs the library more than the exits gain: 48
#   bytes fewer stripped, 84 under xz -9e.
# - MIPS: no lazy-binding stubs (dnsq_bind_now below). ld makes a 16-byte
#   stub for each libc function that the code only calls, even under
#   -z now, which binds them all at load time anyway; one plain load of the
#   function's GOT entry takes its stub away for 4 bytes. The library is
#   linked once without that load, to learn which functions have stubs.
# - 32-bit ARM: -z max-page-size=4096. 32-bit ARM Linux has 4 KiB pages only
#   (LPAE included), so the 64 KiB alignment only pads the file.
# Sanitizer builds are left as they are.
function(dnsq_footprint objects library)
  if(DNSQ_SANITIZE)
    return()
  endif()
  set(options
    $<$<NOT:$<CONFIG:Debug>>:-Os>
    -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-plt -fno-ident)
  get_target_property(type ${library} TYPE)
  if(NOT type STREQUAL SHARED_LIBRARY)
    target_compile_options(${objects} PRIVATE ${options})
    return()
  endif()
  # The link-time step compiles again, with the same options. GCC only:
  # clang needs a linker plugin that binutils' ld may not have, and older
  # clang knows no fat objects.
  set(lto "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(lto $<$<NOT:$<CONFIG:Debug>>:-flto>)
    target_compile_options(${objects} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-ffat-lto-objects>)
  endif()
  target_compile_options(${objects} PRIVATE ${options} ${lto})
  target_link_options(${library} PRIVATE ${options} ${lto}
    -nostartfiles -Wl,--gc-sections -Wl,-z,noseparate-code)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
    target_link_options(${library} PRIVATE -Wl,-z,norelro)
    dnsq_bind_now(${objects} ${library})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 10)
      target_compile_options(${objects} PRIVATE --param=max-inline-insns-size=8)
      target_link_options(${library} PRIVATE --param=max-inline-insns-size=8)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${objects} PRIVATE -fno-shrink-wrap)
      target_link_options(${library} PRIVATE -fno-shrink-wrap)
    endif()
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    target_link_options(${library} PRIVATE -Wl,-z,max-page-size=4096)
  endif()
endfunction()

# The library `library` linked a first time, as `library`_lazy, with the
# same objects and link options: the functions that have stubs there get a
# GOT load each in the real one (cmake/bind_now.cmake).
function(dnsq_bind_now objects library)
  set(lazy ${library}_lazy)
  add_library(${lazy} SHARED EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${objects}>)
  set_target_properties(${lazy} PROPERTIES LINKER_LANGUAGE C)
  target_link_options(${lazy} PRIVATE $<TARGET_PROPERTY:${library},LINK_OPTIONS>)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${library}_bind_now.cc)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DLIBRARY=$<TARGET_FILE:${lazy}>
      -DOUTPUT=${generated} -P ${PROJECT_SOURCE_DIR}/cmake/bind_now.cmake
    DEPENDS ${lazy} ${PROJECT_SOURCE_DIR}/cmake/bind_now.cmake
    COMMENT "Listing the stubbed functions of ${library}")
  target_sources(${library} PRIVATE ${generated})
endfunction()
