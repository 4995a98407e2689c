# The bytecode container loader under libFuzzer: included by the fuzz build (clang,
# KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_vm corpus/  (KI_VM_SEEDS=dir fuzz_vm -runs=0 writes seeds)
add_executable(fuzz_vm ${CMAKE_CURRENT_LIST_DIR}/vm_fuzz.cpp)
target_compile_options(fuzz_vm PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_vm PRIVATE cxx_std_20)
target_link_options(fuzz_vm PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_vm PRIVATE ${CMAKE_SOURCE_DIR}/testsupport)
target_link_libraries(fuzz_vm PRIVATE kivm kisystem kimemman)
