# The archive back end of the object I/O manager under libFuzzer: included by the
# fuzz build (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   ksaobj_fuzz corpus/  (KI_KSAOBJ_SEEDS=dir ksaobj_fuzz -runs=0 writes seeds)
add_executable(ksaobj_fuzz ${CMAKE_CURRENT_LIST_DIR}/ksaobj_fuzz.cpp)
target_compile_options(ksaobj_fuzz PRIVATE -fsanitize=fuzzer)
target_compile_features(ksaobj_fuzz PRIVATE cxx_std_20)
target_link_options(ksaobj_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(ksaobj_fuzz PRIVATE kiksaio kiiomgr kiobject kiview kiitface kigeom kishader kishaddb kidriver
                      kisystem kimemman)
