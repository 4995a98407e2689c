# The JPEG reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_jpeg corpus/
add_executable(fuzz_jpeg ${CMAKE_CURRENT_LIST_DIR}/jpeg_fuzz.cpp)
target_compile_options(fuzz_jpeg PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_jpeg PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_jpeg PRIVATE kidrvjpg kidriver kisystem kimemman)
