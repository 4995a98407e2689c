# Session views and primitive entities in both stored forms under libFuzzer: included by
# the fuzz build (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_view_entity corpus/  (KI_VIEW_ENTITY_SEEDS=dir fuzz_view_entity -runs=0 writes seeds)
add_executable(fuzz_view_entity ${CMAKE_CURRENT_LIST_DIR}/view_entity_fuzz.cpp)
target_compile_options(fuzz_view_entity PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_view_entity PRIVATE cxx_std_20)
target_link_options(fuzz_view_entity PRIVATE -fsanitize=fuzzer)
target_compile_definitions(fuzz_view_entity PRIVATE KI_SESMAN_DATA_DIR="${CMAKE_BINARY_DIR}/src/kisesman/data")
add_dependencies(fuzz_view_entity kisesman_data)
target_link_libraries(fuzz_view_entity PRIVATE kisesman kiradios kiiomgr kiksaio kiitface kishslte kishaddb kishader
                      kiview kixform kigeom kidriver kiobject kisystem kimemman)
