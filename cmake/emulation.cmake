# Programs that the tests start themselves (the dnsq command, the lab's
# drivers and servers, the trace driver) must run under the target's
# emulator when cross-compiling: qemu-user has no way to start a foreign
# binary that its guest execs. Each gets a small wrapper script then.
#
#   dnsq_runnable(VAR TARGET)   VAR: a path that runs TARGET on this machine
#
# DNSQ_EMULATOR: the emulator's command line as one string ("" natively),
# for the shell tests.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " DNSQ_EMULATOR)
else()
  set(DNSQ_EMULATOR "")
endif()

function(dnsq_runnable var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(wrapper ${PROJECT_BINARY_DIR}/emulated/${target})
  set(${var} ${wrapper} PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY DNSQ_EMULATED_${target})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY DNSQ_EMULATED_${target} TRUE)
  file(GENERATE OUTPUT ${wrapper}
    CONTENT "#!/bin/sh\nexec ${DNSQ_EMULATOR} '$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
endfunction()
