# The host stand-in's JSON model files under libFuzzer: included by the fuzz build
# (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   scripts/fuzz.sh model 60
add_executable(fuzz_model ${CMAKE_CURRENT_LIST_DIR}/model_fuzz.cpp)
target_compile_options(fuzz_model PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_model PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_model PRIVATE ${CMAKE_SOURCE_DIR}/src/kihost/tests)
target_link_libraries(fuzz_model PRIVATE kihost kidrvmy)
