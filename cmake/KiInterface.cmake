# The call interface as an outside program sees it: the public headers of every module
# gathered flat beside ki.h, each checked to compile on its own from that folder, the
# deliverable's exported symbols checked against the modules' lists, and the install
# rules with a CMake package file and a pkg-config file.

include(CMakePackageConfigHelpers)

set(KI_INTERFACE_DIR ${CMAKE_CURRENT_LIST_DIR})
# The public headers of the build tree, laid out as they are installed.
set(KI_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/include)

# Copies ki.h and every module's public headers into KI_STAGED_INCLUDE (target
# ki_public_headers) and returns the copies in <out>.
function(ki_stage_public_headers out)
  get_property(module_headers GLOBAL PROPERTY KI_PUBLIC_HEADERS)
  set(sources ${CMAKE_SOURCE_DIR}/include/ki.h ${module_headers})
  set(staged "")
  set(seen "")
  foreach(h ${sources})
    get_filename_component(base ${h} NAME)
    if(base IN_LIST seen)
      message(FATAL_ERROR "two public headers are named ${base}: they would be installed in one folder")
    endif()
    list(APPEND seen ${base})
    set(copy ${KI_STAGED_INCLUDE}/${base})
    add_custom_command(OUTPUT ${copy} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${h} ${copy}
                       DEPENDS ${h} VERBATIM)
    list(APPEND staged ${copy})
  endforeach()
  # A header that left the lists must not linger where the checks would still find it.
  file(GLOB lingering ${KI_STAGED_INCLUDE}/*)
  foreach(f ${lingering})
    if(NOT f IN_LIST staged)
      file(REMOVE ${f})
    endif()
  endforeach()
  add_custom_target(ki_public_headers DEPENDS ${staged})
  set(${out} ${staged} PARENT_SCOPE)
  set(KI_PUBLIC_HEADER_SOURCES ${sources} PARENT_SCOPE)
endfunction()

# One translation unit per public header that includes nothing else, compiled as C++
# and, for a C header (.h), also as C, with the staged folder as its only include path.
function(ki_add_header_checks)
  set(units "")
  foreach(h ${ARGN})
    get_filename_component(base ${h} NAME)
    string(MAKE_C_IDENTIFIER ${base} id)
    set(cxx ${CMAKE_BINARY_DIR}/header_check/${id}.cpp)
    file(CONFIGURE OUTPUT ${cxx} CONTENT "#include \"${base}\"\n#include \"${base}\"\n")
    list(APPEND units ${cxx})
    if(base MATCHES "\\.h$")
      set(c ${CMAKE_BINARY_DIR}/header_check/${id}.c)
      file(CONFIGURE OUTPUT ${c} CONTENT "#include \"${base}\"\n#include \"${base}\"\n")
      list(APPEND units ${c})
    endif()
  endforeach()
  add_library(ki_header_check OBJECT ${units})
  add_dependencies(ki_header_check ki_public_headers)
  # Only the staged folder: the directory-wide include paths of the build stay out.
  set_property(TARGET ki_header_check PROPERTY INCLUDE_DIRECTORIES ${KI_STAGED_INCLUDE})
  set_target_properties(ki_header_check PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(ki_header_check PRIVATE -Werror)
endfunction()

# Install rules of the deliverable and its interface: the library, the flat include
# folder, VemraLustrelConfig.cmake (imported target VemraLustrel::VemraLustrel) and
# VemraLustrel.pc.
function(ki_install_interface)
  install(TARGETS VemraLustrel EXPORT VemraLustrelTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${KI_PUBLIC_HEADER_SOURCES} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/VemraLustrel)
  install(EXPORT VemraLustrelTargets NAMESPACE VemraLustrel:: DESTINATION ${cmakedir})
  configure_package_config_file(${KI_INTERFACE_DIR}/VemraLustrelConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/VemraLustrelConfig.cmake INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/VemraLustrelConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/VemraLustrelConfig.cmake ${CMAKE_BINARY_DIR}/VemraLustrelConfigVersion.cmake
          DESTINATION ${cmakedir})

  # The pkg-config file finds its prefix from where it lies, so the installed tree
  # can be moved (or installed with --prefix) as a whole.
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH KI_PC_TO_PREFIX /${pcdir} /)
  string(REGEX REPLACE "/$" "" KI_PC_TO_PREFIX "${KI_PC_TO_PREFIX}")
  configure_file(${KI_INTERFACE_DIR}/VemraLustrel.pc.in ${CMAKE_BINARY_DIR}/VemraLustrel.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/VemraLustrel.pc DESTINATION ${pcdir})
endfunction()

# The exported symbols of the deliverable, module by module, against the lists the
# modules keep in src/<module>/exports.txt: a CTest test (bundle_exports) compares
# them, the target update_exports rewrites the lists from the build.
function(ki_add_export_check)
  set(args "")
  foreach(m ${ARGN})
    list(APPEND args ${m} $<TARGET_FILE:${m}> ${CMAKE_SOURCE_DIR}/src/${m}/exports.txt)
  endforeach()
  set(script ${CMAKE_SOURCE_DIR}/scripts/exports.sh)
  add_custom_target(update_exports
                    COMMAND bash ${script} write ${CMAKE_NM} $<TARGET_FILE:VemraLustrel> ${args}
                    DEPENDS VemraLustrel VERBATIM)
  if(KI_BUILD_TESTS)
    add_test(NAME bundle_exports COMMAND bash ${script} check ${CMAKE_NM} $<TARGET_FILE:VemraLustrel> ${args})
  endif()
endfunction()
