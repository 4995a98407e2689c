# The binary archive reader under libFuzzer: included by the fuzz build (clang,
# KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   ksaio_fuzz corpus/  (KI_KSAIO_SEEDS=dir ksaio_fuzz -runs=0 writes seeds)
add_executable(ksaio_fuzz ${CMAKE_CURRENT_LIST_DIR}/ksaio_fuzz.cpp)
target_compile_options(ksaio_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(ksaio_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(ksaio_fuzz PRIVATE kiksaio kidriver kiobject kisystem kimemman)
