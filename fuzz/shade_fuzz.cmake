# The shader-table reader ("shaders.lob") under libFuzzer: included by the fuzz build
# (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_shade corpus/  (KI_SHADE_SEEDS=dir fuzz_shade -runs=0 writes seeds)
add_executable(fuzz_shade ${CMAKE_CURRENT_LIST_DIR}/shade_fuzz.cpp)
target_compile_options(fuzz_shade PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_shade PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_shade PRIVATE kisesman kishaddb kishader kidriver kiobject kisystem kimemman)
