# The KSI reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_ksi corpus/  (KI_KSI_SEEDS=dir fuzz_ksi -runs=0 writes seeds)
add_executable(fuzz_ksi ${CMAKE_CURRENT_LIST_DIR}/ksi_fuzz.cpp)
target_compile_options(fuzz_ksi PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_ksi PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_ksi PRIVATE kidrvksi kidriver kisystem kimemman)
