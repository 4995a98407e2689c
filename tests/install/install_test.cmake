# Installs the build into a fresh prefix, then builds the outside program against
# that prefix alone, once through the CMake package file and once through pkg-config,
# and runs both; then the README's first program, through pkg-config, which must
# write nothing on standard error.
#
#   cmake -DBUILD_DIR=... -DWORK=... -DSOURCE=... -DGENERATOR=... -DC_COMPILER=...
#         -DC_FLAGS=... -DPKG_CONFIG=... -DLIBDIR=... -DINCLUDEDIR=... -DREADME=...
#         -P install_test.cmake

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})

run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f ${INCLUDEDIR}/ki.h ${INCLUDEDIR}/kisystem.h ${LIBDIR}/VemraLustrel.so ${LIBDIR}/pkgconfig/VemraLustrel.pc
          ${LIBDIR}/cmake/VemraLustrel/VemraLustrelConfig.cmake bin/vemra share/vemra/vemra.rb
          share/vemra/host_standin.rb share/vemra/VemraLustrel/VemraLustrel.ksa share/vemra/VemraLustrel/shaders.lob
          share/vemra/VemraLustrel/messages/english/diagnos)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "the installed tree has no ${f}")
  endif()
endforeach()

# Through the package file.
run("configuring the outside program"
    ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run("building the outside program" ${CMAKE_COMMAND} --build ${WORK}/cmake)
run("running the outside program (package file)" ${WORK}/cmake/consumer)
message(STATUS "package file: ${run_output}")

# Through pkg-config, which sees the installed tree's file only.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config was not found when the build was configured")
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
run("pkg-config" ${PKG_CONFIG} --cflags --libs VemraLustrel)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run("compiling the outside program with pkg-config's flags"
    ${C_COMPILER} ${c_flags} ${SOURCE}/consumer.c ${pc_flags} -o ${WORK}/pc-consumer)
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
run("running the outside program (pkg-config)" ${WORK}/pc-consumer)
message(STATUS "pkg-config: ${run_output}")

# The README's first program: the indented block of its "A first program" section.
file(READ ${README} readme)
string(FIND "${readme}" "### A first program" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the README has no section \"A first program\"")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
string(FIND "${readme}" "    #include" at)
string(FIND "${readme}" "\n    }\n" end)
if(at EQUAL -1 OR end LESS at)
  message(FATAL_ERROR "the README's first program is not an indented block of C")
endif()
math(EXPR length "${end} + 6 - ${at}")
string(SUBSTRING "${readme}" ${at} ${length} program)
string(REPLACE "\n    " "\n" program "\n${program}")
file(WRITE ${WORK}/first.c "${program}")
run("compiling the README's first program"
    ${C_COMPILER} ${c_flags} ${WORK}/first.c ${pc_flags} -o ${WORK}/first)
execute_process(COMMAND ${WORK}/first RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR out STREQUAL "")
  message(FATAL_ERROR "the README's first program answered ${rc}, printed \"${out}\" and on "
                      "standard error \"${err}\"")
endif()
message(STATUS "first program: ${out}")
