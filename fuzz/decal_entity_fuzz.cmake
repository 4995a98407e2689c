# The archive elements of decals, procedural geometry, RPC objects and plug-in entities under libFuzzer:
# included by the fuzz build (clang, KI_FUZZ), whose modules are compiled with
# -fsanitize=fuzzer-no-link.
#   fuzz_decal_entity corpus/  (KI_DECAL_ENTITY_SEEDS=dir fuzz_decal_entity -runs=0 writes seeds)
add_executable(fuzz_decal_entity ${CMAKE_CURRENT_LIST_DIR}/decal_entity_fuzz.cpp)
target_compile_options(fuzz_decal_entity PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_decal_entity PRIVATE cxx_std_20)
target_link_options(fuzz_decal_entity PRIVATE -fsanitize=fuzzer)
target_compile_definitions(fuzz_decal_entity PRIVATE KI_SESMAN_DATA_DIR="${CMAKE_BINARY_DIR}/src/kisesman/data")
add_dependencies(fuzz_decal_entity kisesman_data)
target_link_libraries(fuzz_decal_entity PRIVATE kisesman kiplugin kiradios kiiomgr kiksaio kiitface kishclas kishlite kishslte
                      kishaddb kishader kiview kixform kigeom kidriver kiobject kisystem kimemman)
