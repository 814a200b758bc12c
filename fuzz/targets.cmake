# The fuzz targets: <name>_fuzzer.cc each, with inputs in corpus/<name>/.
set(DNSQ_FUZZ_TARGETS answer_walk question nameserver_file)
