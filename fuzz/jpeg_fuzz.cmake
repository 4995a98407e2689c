# The JPEG reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   jpeg_fuzz corpus/
add_executable(jpeg_fuzz ${CMAKE_CURRENT_LIST_DIR}/jpeg_fuzz.cpp)
target_compile_options(jpeg_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(jpeg_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(jpeg_fuzz PRIVATE kidrvjpg kidriver kisystem kimemman)
