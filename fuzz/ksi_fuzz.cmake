# The KSI reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   ksi_fuzz corpus/  (KI_KSI_SEEDS=dir ksi_fuzz -runs=0 writes seeds)
add_executable(ksi_fuzz ${CMAKE_CURRENT_LIST_DIR}/ksi_fuzz.cpp)
target_compile_options(ksi_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(ksi_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(ksi_fuzz PRIVATE kidrvksi kidriver kisystem kimemman)
