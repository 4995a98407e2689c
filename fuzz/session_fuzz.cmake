# Sessions with their views, surface primitives in object streams and procedural
# primitives in archives under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_session corpus/  (KI_SESSION_SEEDS=dir fuzz_session -runs=0 writes seeds)
add_executable(fuzz_session ${CMAKE_CURRENT_LIST_DIR}/session_fuzz.cpp)
target_compile_options(fuzz_session PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_session PRIVATE cxx_std_20)
target_link_options(fuzz_session PRIVATE -fsanitize=fuzzer)
target_compile_definitions(fuzz_session PRIVATE KI_SESMAN_DATA_DIR="${CMAKE_BINARY_DIR}/src/kisesman/data"
                                                KI_TREE_IMAGE_DIR="${CMAKE_BINARY_DIR}/VemraLustrel/trees")
add_dependencies(fuzz_session kisesman_data kitree_data)
target_link_libraries(fuzz_session PRIVATE kisesman kiradios kiiomgr kiksaio kiitface kishslte kishaddb kishader
                      kiview kixform kitree kipipe kifacet kiimp kisurf kipoly kimultit kigeom kidrvksi kidriver kiobject
                      kisystem kimemman)
