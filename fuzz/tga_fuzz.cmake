# The TGA reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_tga corpus/
add_executable(fuzz_tga ${CMAKE_CURRENT_LIST_DIR}/tga_fuzz.cpp)
target_compile_options(fuzz_tga PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_tga PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_tga PRIVATE kidrvtga kidriver kisystem kimemman)
