# Included by the test build: each fuzz target linked with a plain driver
# that replays its corpus, as an ordinary test. Under the sanitizer build
# this checks every input with AddressSanitizer too.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

foreach(target IN LISTS DNSQ_FUZZ_TARGETS)
  add_executable(${target}_replay
    ${CMAKE_CURRENT_LIST_DIR}/${target}_fuzzer.cc
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cc)
  target_link_libraries(${target}_replay PRIVATE dnsq_internal dnsq_warnings)
  add_test(NAME ${target}_corpus
    COMMAND ${target}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  set_tests_properties(${target}_corpus PROPERTIES LABELS "unit;corpus" TIMEOUT 120)
endforeach()
