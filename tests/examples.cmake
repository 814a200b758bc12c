# The examples (examples/), built for this target and run against dnsmasq
# on loopback in a namespace of their own; those that need a router run in
# the lab (lab/example_test.sh).
add_subdirectory(${PROJECT_SOURCE_DIR}/examples ${PROJECT_BINARY_DIR}/examples)
foreach(example lookup_server poll_lookups epoll_lookups)
  dnsq_runnable(run_${example} ${example})
endforeach()
add_test(NAME examples_test COMMAND ${CMAKE_CURRENT_LIST_DIR}/examples_test.sh
  ${run_lookup_server} ${run_poll_lookups} ${run_epoll_lookups})
set_tests_properties(examples_test PROPERTIES LABELS examples SKIP_RETURN_CODE 77 TIMEOUT 120)
