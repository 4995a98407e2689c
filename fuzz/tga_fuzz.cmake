# The TGA reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   tga_fuzz corpus/
add_executable(tga_fuzz ${CMAKE_CURRENT_LIST_DIR}/tga_fuzz.cpp)
target_compile_options(tga_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(tga_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(tga_fuzz PRIVATE kidrvtga kidriver kisystem kimemman)
