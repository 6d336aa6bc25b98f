# install_check.cmake - installs the build into a temporary DESTDIR and
# checks that exactly the expected files arrive: each program in bin/, its
# man page, every udev rule the source tree has (none, or the USB
# transport's), and the VISA library for other programs (libvisa.so.0 with
# its links, its two headers in a folder of their own, its pkg-config file
# and CMake package). The installed programs must run, and the man pages
# must format without a warning.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DPROGRAMS=a,b -DBINDIR=
#         -DMANDIR= -DUDEV_RULES_DIR= -DLIBDIR= -DINCLUDEDIR=
#         -DLIBRARY_FILE=libvisa.so.0.x.y -DVERSION= -P install_check.cmake
set(prefix /opt/benchgen)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()

string(REPLACE "," ";" programs "${PROGRAMS}")
set(expected)
foreach(p IN LISTS programs)
  list(APPEND expected ${prefix}/${BINDIR}/${p} ${prefix}/${MANDIR}/man1/${p}.1)
endforeach()
set(lib ${prefix}/${LIBDIR})
list(APPEND expected ${lib}/${LIBRARY_FILE} ${lib}/libvisa.so.0 ${lib}/libvisa.so
     ${lib}/pkgconfig/benchgen-visa.pc
     ${lib}/cmake/benchgen-visa/benchgen-visa-config.cmake
     ${lib}/cmake/benchgen-visa/benchgen-visa-config-version.cmake
     ${prefix}/${INCLUDEDIR}/benchgen-visa/visa.h
     ${prefix}/${INCLUDEDIR}/benchgen-visa/visatype.h)
file(GLOB rules RELATIVE ${SOURCE_DIR}/udev ${SOURCE_DIR}/udev/*.rules)
foreach(r IN LISTS rules)
  if(IS_ABSOLUTE ${UDEV_RULES_DIR})
    list(APPEND expected ${UDEV_RULES_DIR}/${r})
  else()
    list(APPEND expected ${prefix}/${UDEV_RULES_DIR}/${r})
  endif()
endforeach()

file(GLOB_RECURSE installed LIST_DIRECTORIES false ${WORK_DIR}/*)
set(got)
foreach(f IN LISTS installed)
  file(RELATIVE_PATH rel ${WORK_DIR} ${f})
  list(APPEND got /${rel})
endforeach()
list(SORT expected)
list(SORT got)
if(NOT got STREQUAL expected)
  string(REPLACE ";" "\n  " e "${expected}")
  string(REPLACE ";" "\n  " g "${got}")
  message(FATAL_ERROR "installed files differ\nexpected:\n  ${e}\ninstalled:\n  ${g}")
endif()

# The installed console and simulator run and say which version they are.
foreach(p fgsim visa-shell)
  execute_process(COMMAND ${WORK_DIR}${prefix}/${BINDIR}/${p} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${p} (benchgen) ${VERSION}\n")
    message(FATAL_ERROR "installed ${p} --version: status ${status}, '${out}' '${err}'")
  endif()
endforeach()

find_program(GROFF groff)
if(NOT GROFF)
  message(FATAL_ERROR "groff is missing: build.sh installs groff-base")
endif()
foreach(p IN LISTS programs)
  execute_process(COMMAND ${GROFF} -man -ww -z -Tutf8 ${WORK_DIR}${prefix}/${MANDIR}/man1/${p}.1
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "man page ${p}.1 does not format cleanly:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
