# The readers of parameter definitions ("ArgDef") and shader prototypes under
# libFuzzer: included by the fuzz build (clang, KI_FUZZ), whose modules are compiled
# with -fsanitize=fuzzer-no-link.
#   fuzz_protoarchive corpus/  (KI_PROTOARCHIVE_SEEDS=dir fuzz_protoarchive -runs=0 writes seeds)
add_executable(fuzz_protoarchive ${CMAKE_CURRENT_LIST_DIR}/protoarchive_fuzz.cpp)
target_compile_options(fuzz_protoarchive PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_protoarchive PRIVATE cxx_std_20)
target_link_options(fuzz_protoarchive PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_protoarchive PRIVATE kiksaio kiiomgr kiobject kiview kiitface kigeom kishader kishaddb kivm
                      kidriver kisystem kimemman)
