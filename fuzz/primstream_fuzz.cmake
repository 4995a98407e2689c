# The primitive readers of the object streams and the archives under libFuzzer: included by the fuzz
# build (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_primstream corpus/  (KI_PRIMSTREAM_SEEDS=dir fuzz_primstream -runs=0 writes seeds)
add_executable(fuzz_primstream ${CMAKE_CURRENT_LIST_DIR}/primstream_fuzz.cpp)
target_compile_options(fuzz_primstream PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_primstream PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_primstream PRIVATE kiksaio kiiomgr kiobject kiview kiitface kixform kigeom kishader kishaddb kidriver
                      kisystem kimemman)
