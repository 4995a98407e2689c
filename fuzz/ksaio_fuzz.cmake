# The binary archive reader under libFuzzer: included by the fuzz build (clang,
# KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_ksaio corpus/  (KI_KSAIO_SEEDS=dir fuzz_ksaio -runs=0 writes seeds)
add_executable(fuzz_ksaio ${CMAKE_CURRENT_LIST_DIR}/ksaio_fuzz.cpp)
target_compile_options(fuzz_ksaio PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_ksaio PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_ksaio PRIVATE kiksaio kidriver kiobject kisystem kimemman)
