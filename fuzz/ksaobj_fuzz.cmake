# The archive back end of the object I/O manager under libFuzzer: included by the
# fuzz build (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_ksaobj corpus/  (KI_KSAOBJ_SEEDS=dir fuzz_ksaobj -runs=0 writes seeds)
add_executable(fuzz_ksaobj ${CMAKE_CURRENT_LIST_DIR}/ksaobj_fuzz.cpp)
target_compile_options(fuzz_ksaobj PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_ksaobj PRIVATE cxx_std_20)
target_link_options(fuzz_ksaobj PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_ksaobj PRIVATE kiksaio kiiomgr kiobject kiview kiitface kigeom kishader kishaddb kidriver
                      kisystem kimemman)
