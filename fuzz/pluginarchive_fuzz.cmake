# Plug-in archive files under libFuzzer: included by the fuzz build (clang, KI_FUZZ),
# whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_pluginarchive corpus/  (KI_PLUGINARCHIVE_SEEDS=dir fuzz_pluginarchive -runs=0 writes a seed)
add_executable(fuzz_pluginarchive ${CMAKE_CURRENT_LIST_DIR}/pluginarchive_fuzz.cpp)
target_compile_options(fuzz_pluginarchive PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_pluginarchive PRIVATE cxx_std_20)
target_link_options(fuzz_pluginarchive PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_pluginarchive PRIVATE kiplgman kiplugin kiksaio kiiomgr kiobject kivm kishader kishaddb
                      kigeom kixform kidriver kisystem kimemman)
