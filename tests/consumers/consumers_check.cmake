# consumers_check.cmake - the library as other people's programs use it:
# installs the library's two packages' files (components library and
# development) into WORK_DIR/stage with the prefix /usr, then builds
# smoke.c against that tree only, through the installed pkg-config file
# (as C, and as C++ when CXX is given) and through the installed CMake
# package, and runs each; and loads the library into Python through ctypes
# (smoke.py) when PYTHON is given. The tree is not where it was built for
# (/usr), so this also shows the pkg-config file and the CMake package
# relocatable.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DLIBDIR= -DCC= [-DCXX=]
#         -DPKG_CONFIG= -DGENERATOR= [-DPYTHON=] -P consumers_check.cmake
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
run("cc with pkg-config" ${CC} -std=c99 -Wall -Wextra -Wpedantic -Werror ${here}/smoke.c
    ${flags} -o ${WORK_DIR}/smoke-pkgconfig)
run_smoke(${WORK_DIR}/smoke-pkgconfig)
# The same program as C++: the headers serve both languages.
if(CXX)
  run("c++ with pkg-config" ${CXX} -x c++ -std=c++11 -Wall -Wextra -Wpedantic -Werror
      ${here}/smoke.c -x none ${flags} -o ${WORK_DIR}/smoke-cxx)
  run_smoke(${WORK_DIR}/smoke-cxx)
endif()

# The CMake package.
run("configure with find_package" ${CMAKE_COMMAND} -S ${here} -B ${WORK_DIR}/cmake
    -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC} -DCMAKE_PREFIX_PATH=${stage}/usr
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run("build with find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run_smoke(${WORK_DIR}/cmake/smoke)

# A language binding: Python's ctypes loads the library by its path.
if(PYTHON)
  run_smoke("${PYTHON};${here}/smoke.py;${libdir}/libvisa.so.0")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
