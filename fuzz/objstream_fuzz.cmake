# The object-stream reader under libFuzzer: included by the fuzz build (clang,
# KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   objstream_fuzz corpus/  (KI_OBJSTREAM_SEEDS=dir objstream_fuzz -runs=0 writes seeds)
add_executable(objstream_fuzz ${CMAKE_CURRENT_LIST_DIR}/objstream_fuzz.cpp)
target_compile_options(objstream_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(objstream_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(objstream_fuzz PRIVATE kiiomgr kiobject kixform kigeom kisystem kimemman)
