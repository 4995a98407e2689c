# The TIFF reader under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   tiff_fuzz corpus/
add_executable(tiff_fuzz ${CMAKE_CURRENT_LIST_DIR}/tiff_fuzz.cpp)
target_compile_options(tiff_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(tiff_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(tiff_fuzz PRIVATE kidrvtif kidriver kisystem kimemman)
