# consumers_check.cmake - the library as other people's programs use it:
# installs the library's two packages' files (components library and
# development) into WORK_DIR/stage with the prefix /usr, then builds the C99
# program smoke.c and the C++ program smoke.cpp against that tree only, once
# through the installed pkg-config file and once through the installed CMake
# package, and smoke.c as C++ as well (the headers serve both languages). The tree is not where it was built for (/usr), so this also shows
# the pkg-config file and the CMake package relocatable.
# Without LAN_DRIVER: the programs run against the simulated 33220A, and
# Python's ctypes loads the library (smoke.py) when PYTHON is given.
# With LAN_DRIVER (visa_ctypes.py) and PYTHON: the driver binds the staged
# library from Python, drives fgsim (FGSIM) from two threads in a network
# namespace of its own, and runs the five programs against fgsim there; it
# needs root, and prints "skipped:" without.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DLIBDIR= -DCC= -DCXX=
#         -DPKG_CONFIG= -DGENERATOR= [-DPYTHON=] [-DLAN_DRIVER= -DFGSIM=]
#         -P consumers_check.cmake
set(here ${SOURCE_DIR}/tests/consumers)
set(stage ${WORK_DIR}/stage)
set(libdir ${stage}/usr/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

foreach(component library development)
  run("install ${component}" ${CMAKE_COMMAND} -E env DESTDIR=${stage}
      ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component ${component})
endforeach()

# A program runs against the staged library, and says what the instrument
# answered.
function(run_smoke program)
  run("${program}" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program})
  if(NOT out MATCHES "\\*IDN\\? Agilent Technologies,33220A")
    message(FATAL_ERROR "${program} printed:\n${out}")
  endif()
endfunction()

# pkg-config: only the staged tree's files are seen.
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=${libdir}/pkgconfig
    ${PKG_CONFIG} --cflags --libs benchgen-visa)
separate_arguments(flags UNIX_COMMAND "${out}")
set(warnings -Wall -Wextra -Wpedantic -Werror)
run("cc with pkg-config" ${CC} -std=c99 ${warnings} ${here}/smoke.c
    ${flags} -o ${WORK_DIR}/smoke-pkgconfig)
run("c++ with pkg-config" ${CXX} -std=c++17 ${warnings} ${here}/smoke.cpp
    ${flags} -o ${WORK_DIR}/smoke_cxx-pkgconfig)
# The C program as C++ too: the headers serve both languages.
run("smoke.c as c++ with pkg-config" ${CXX} -x c++ -std=c++11 ${warnings}
    ${here}/smoke.c -x none ${flags} -o ${WORK_DIR}/smoke-cxx)

# The CMake package.
run("configure with find_package" ${CMAKE_COMMAND} -S ${here} -B ${WORK_DIR}/cmake
    -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_PREFIX_PATH=${stage}/usr
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run("build with find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)

set(programs ${WORK_DIR}/smoke-pkgconfig ${WORK_DIR}/smoke_cxx-pkgconfig ${WORK_DIR}/smoke-cxx
             ${WORK_DIR}/cmake/smoke ${WORK_DIR}/cmake/smoke_cxx)
if(LAN_DRIVER)
  # Status 77: no network namespace to be had (not root); the output says
  # "skipped:", which the test takes as skipped.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
                          ${PYTHON} ${LAN_DRIVER} ${libdir}/libvisa.so.0
                          ${stage}/usr/${INCLUDEDIR}/benchgen-visa/visa.h ${FGSIM} ${programs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
  message("${out}")
  if(NOT status EQUAL 0 AND NOT status EQUAL 77)
    message(FATAL_ERROR "${LAN_DRIVER} failed (${status})")
  endif()
else()
  foreach(p IN LISTS programs)
    run_smoke(${p})
  endforeach()
  # A language binding: Python's ctypes loads the library by its path.
  if(PYTHON)
    run_smoke("${PYTHON};${here}/smoke.py;${libdir}/libvisa.so.0")
  endif()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
