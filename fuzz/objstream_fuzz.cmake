# The object-stream reader under libFuzzer: included by the fuzz build (clang,
# KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_objstream corpus/  (KI_OBJSTREAM_SEEDS=dir fuzz_objstream -runs=0 writes seeds)
add_executable(fuzz_objstream ${CMAKE_CURRENT_LIST_DIR}/objstream_fuzz.cpp)
target_compile_options(fuzz_objstream PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_objstream PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_objstream PRIVATE kiiomgr kiobject kixform kigeom kisystem kimemman)
