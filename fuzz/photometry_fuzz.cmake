# The photometric file readers (IES, CIE, CIBSE, EULUMDAT, Koito) under libFuzzer:
# included by the fuzz build (clang, KI_FUZZ), whose modules are compiled with
# -fsanitize=fuzzer-no-link.
#   fuzz_photometry corpus/
add_executable(fuzz_photometry ${CMAKE_CURRENT_LIST_DIR}/photometry_fuzz.cpp)
target_compile_options(fuzz_photometry PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_photometry PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_photometry PRIVATE kishpro kidriver kisystem kimemman)
