# ki_add_module(<name> SOURCES ... [DEPENDS ...] [PUBLIC_HEADERS ...])
# One static library per module directory; its directory is its include path inside
# the build. PUBLIC_HEADERS names the headers (in the module's directory) that belong
# to the call interface: they are installed flat beside ki.h and each must compile on
# its own from that folder alone. Without the argument the module's public header is
# <name>.h, when there is one.
function(ki_add_module name)
  cmake_parse_arguments(KM "" "" "SOURCES;DEPENDS;PUBLIC_HEADERS" ${ARGN})
  if(NOT KM_SOURCES)
    # A module whose code is not written yet still gives a (empty) library.
    set(KM_SOURCES ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${KM_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${KM_DEPENDS} Threads::Threads)
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)

  if(NOT DEFINED KM_PUBLIC_HEADERS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.h)
    set(KM_PUBLIC_HEADERS ${name}.h)
  endif()
  set(headers "")
  foreach(h ${KM_PUBLIC_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "module ${name}: public header ${h} is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${h})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KI_PUBLIC_HEADERS ${headers})
endfunction()

# ki_add_tests(<name> SOURCES ... [DEPENDS ...])
# A GoogleTest program; every test case runs as its own CTest test (its own process),
# so each starts with the kernel down.
function(ki_add_tests name)
  if(NOT KI_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(KT "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_DEPENDS} ki_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  # g++ 12 at -O3 warns inside its own library's string and vector copies that the
  # tests' fixtures inline (false positives of its object-size tracking).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-Wno-restrict -Wno-stringop-overflow -Wno-nonnull>)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# ki_glob_rooms(<var> <folder> <room>...)
# The .cpp files of <folder> and of each of its rooms (sub-folders), in that order:
# a module that has outgrown one folder keeps its sources in rooms, and its tests in
# tests/<room>/ beside the shared support at the top of tests/.
function(ki_glob_rooms var folder)
  file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
  foreach(room ${ARGN})
    file(GLOB room_found CONFIGURE_DEPENDS ${folder}/${room}/*.cpp)
    list(APPEND found ${room_found})
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# ki_add_bench(<name> SOURCES ... [DEPENDS ...] [SHARED])
# A Google Benchmark program linked with the modules' static libraries. SHARED also
# builds <name>_shared from the same sources, linked with the deliverable instead
# (the modules' directories stay on its include path for their header-only helpers),
# so that calls crossing module boundaries are measured as the shipped library
# makes them.
function(ki_add_bench name)
  if(NOT KI_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(KB "SHARED" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${KB_SOURCES})
  target_link_libraries(${name} PRIVATE ${KB_DEPENDS} benchmark::benchmark Threads::Threads)
  if(KB_SHARED)
    add_executable(${name}_shared ${KB_SOURCES})
    foreach(m ${KB_DEPENDS})
      target_include_directories(${name}_shared PRIVATE $<TARGET_PROPERTY:${m},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_link_libraries(${name}_shared PRIVATE VemraLustrel benchmark::benchmark Threads::Threads)
    # A host binds the library's calls once, when it loads it: the program calls
    # through its global offset table, bound at start, rather than through a
    # procedure-linkage stub each time.
    target_compile_options(${name}_shared PRIVATE -fno-plt)
    target_link_options(${name}_shared PRIVATE -Wl,-z,now)
  endif()
endfunction()
