# Entity archives read with deferred reading on, under libFuzzer: included by the
# fuzz build (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_entity corpus/  (KI_ENTITY_SEEDS=dir fuzz_entity -runs=0 writes seeds)
add_executable(fuzz_entity ${CMAKE_CURRENT_LIST_DIR}/entity_fuzz.cpp)
target_compile_options(fuzz_entity PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_entity PRIVATE cxx_std_20)
target_link_options(fuzz_entity PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_entity PRIVATE kisesman kiradios kiiomgr kiksaio kishslte kishaddb kishader kiview kixform
                      kigeom kidriver kiobject kisystem kimemman)
