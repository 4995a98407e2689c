# The object-stream forms of the shader-holding entities under libFuzzer: included by
# the fuzz build (clang, KI_FUZZ), whose modules are compiled with -fsanitize=fuzzer-no-link.
#   fuzz_shent_stream corpus/  (KI_SHENT_STREAM_SEEDS=dir fuzz_shent_stream -runs=0 writes seeds)
add_executable(fuzz_shent_stream ${CMAKE_CURRENT_LIST_DIR}/shent_stream_fuzz.cpp)
target_compile_options(fuzz_shent_stream PRIVATE -fsanitize=fuzzer)
target_compile_features(fuzz_shent_stream PRIVATE cxx_std_20)
target_link_options(fuzz_shent_stream PRIVATE -fsanitize=fuzzer)
target_compile_definitions(fuzz_shent_stream PRIVATE KI_SESMAN_DATA_DIR="${CMAKE_BINARY_DIR}/src/kisesman/data")
add_dependencies(fuzz_shent_stream kisesman_data)
target_link_libraries(fuzz_shent_stream PRIVATE kisesman kiradios kiiomgr kiksaio kiitface kishslte kishaddb kishader
                      kiview kixform kigeom kidriver kiobject kisystem kimemman)
