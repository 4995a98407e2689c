# The TIFF reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_tiff corpus/
add_executable(fuzz_tiff ${CMAKE_CURRENT_LIST_DIR}/tiff_fuzz.cpp)
target_compile_options(fuzz_tiff PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_tiff PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_tiff PRIVATE kidrvtif kidriver kisystem kimemman)
