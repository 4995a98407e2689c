# Restoring saved radiosity solutions from hostile bytes under libFuzzer: included by
# the fuzz build (clang, KI_FUZZ), whose modules are compiled with
# -fsanitize=fuzzer-no-link.
#   fuzz_radiosity -max_len=65536 corpus/  (KI_RADIOSITY_SEEDS=dir fuzz_radiosity -runs=0 writes seeds)
add_executable(fuzz_radiosity ${CMAKE_CURRENT_LIST_DIR}/radiosity_fuzz.cpp)
target_compile_options(fuzz_radiosity PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_radiosity PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_radiosity PRIVATE kiradios kiiomgr kishpro kishclas kicolour kiphoto kimultit kirayshw
                      kifacet kiraycor kiview kiitface kishslte kishaddb kishader kigeops kipoly kixform kidriver
                      kigeom kisystem kimemman)
