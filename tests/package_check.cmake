# package_check.cmake - makes the Debian packages of a build with cpack and
# checks each with dpkg-deb: its control fields (name, version,
# architecture, the dependencies that matter), exactly the expected files,
# and that its programs run from an unpacked tree.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DVERSION= -DCPACK= -DCONSOLE=ON|OFF
#         -DLIBDIR= -DLIBRARY_FILE=libvisa.so.0.x.y -P package_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${out}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# check_package(NAME FILES DEPENDS PROGRAM ARG SHOWS): the package holds
# exactly FILES (| between them), its Depends holds each of DEPENDS (|
# between them), and PROGRAM run with ARG from the unpacked tree prints
# SHOWS (on standard output or error).
function(check_package name files depends program arg shows)
  set(deb ${WORK_DIR}/${name}_${VERSION}_${arch}.deb)
  if(NOT EXISTS ${deb})
    message(FATAL_ERROR "no ${deb} among ${debs}")
  endif()

  foreach(field Package Version Architecture Maintainer Description Depends)
    execute_process(COMMAND dpkg-deb -f ${deb} ${field} OUTPUT_VARIABLE value
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(control_${field} "${value}")
  endforeach()
  if(NOT control_Package STREQUAL name OR NOT control_Version STREQUAL VERSION OR
     NOT control_Architecture STREQUAL arch OR control_Maintainer STREQUAL "" OR
     control_Description STREQUAL "")
    message(FATAL_ERROR "${name}: control fields: Package '${control_Package}' Version "
                        "'${control_Version}' Architecture '${control_Architecture}' "
                        "Maintainer '${control_Maintainer}' Description '${control_Description}'")
  endif()
  string(REPLACE "|" ";" need "${depends}")
  foreach(d IN LISTS need)
    string(FIND "${control_Depends}" "${d}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${name}: Depends '${control_Depends}' lacks ${d}")
    endif()
  endforeach()

  # The files (not folders), as dpkg-deb lists them: "... ./usr/bin/ondra".
  execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing)
  string(REGEX MATCHALL "\n-[^\n]* \\./[^\n]*" entries "\n${listing}")
  set(got)
  foreach(e IN LISTS entries)
    string(REGEX REPLACE ".* \\.(/[^ ]*)$" "\\1" path "${e}")
    list(APPEND got ${path})
  endforeach()
  string(REPLACE "|" ";" expected "${files}")
  list(SORT got)
  list(SORT expected)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${name} holds\n  ${got}\nnot\n  ${expected}")
  endif()

  set(tree ${WORK_DIR}/tree-${name})
  execute_process(COMMAND dpkg-deb -x ${deb} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: dpkg-deb -x failed")
  endif()
  if(program)
    execute_process(COMMAND ${tree}/usr/bin/${program} ${arg} OUTPUT_VARIABLE out
                    ERROR_VARIABLE err TIMEOUT 10)
    string(FIND "${out}${err}" "${shows}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${name}: ${program} ${arg} from the package printed '${out}' '${err}'")
    endif()
  endif()
endfunction()

file(GLOB debs ${WORK_DIR}/*.deb)
list(LENGTH debs made)
set(wanted 5)
if(CONSOLE)
  set(wanted 6)
endif()
if(NOT made EQUAL wanted)
  message(FATAL_ERROR "cpack made ${made} packages, not ${wanted}: ${debs}")
endif()
set(man /usr/share/man/man1)
set(udev "benchgen-udev (= ${VERSION})")
check_package(benchgen-programs "/usr/bin/ondra|/usr/bin/velkar|${man}/ondra.1|${man}/velkar.1"
              "${udev}" ondra "" "USE FORMAT:")
check_package(benchgen-simulator "/usr/bin/fgsim|${man}/fgsim.1" "libc6" fgsim --version
              "fgsim (benchgen) ${VERSION}")
check_package(benchgen-udev /usr/lib/udev/rules.d/60-usbtmc.rules "" "" "" "")
set(lib /usr/${LIBDIR})
check_package(libvisa0 ${lib}/${LIBRARY_FILE} "libc6|${udev}" "" "" "")
set(cmakedir ${lib}/cmake/benchgen-visa)
check_package(libvisa-dev
  "/usr/include/benchgen-visa/visa.h|/usr/include/benchgen-visa/visatype.h|${lib}/pkgconfig/benchgen-visa.pc|${cmakedir}/benchgen-visa-config.cmake|${cmakedir}/benchgen-visa-config-version.cmake"
  "libvisa0 (= ${VERSION})" "" "" "")
# The runtime package carries the SONAME link and tells dpkg-shlibdeps
# about it; the development package carries the link to build with.
execute_process(COMMAND dpkg-deb -c ${WORK_DIR}/libvisa0_${VERSION}_${arch}.deb
                OUTPUT_VARIABLE listing)
execute_process(COMMAND dpkg-deb -c ${WORK_DIR}/libvisa-dev_${VERSION}_${arch}.deb
                OUTPUT_VARIABLE dev_listing)
execute_process(COMMAND dpkg-deb -I ${WORK_DIR}/libvisa0_${VERSION}_${arch}.deb shlibs
                OUTPUT_VARIABLE shlibs)
if(NOT listing MATCHES " \\.${lib}/libvisa\\.so\\.0 -> ${LIBRARY_FILE}" OR
   NOT dev_listing MATCHES " \\.${lib}/libvisa\\.so -> libvisa\\.so\\.0" OR
   NOT shlibs MATCHES "^libvisa 0 libvisa0")
  message(FATAL_ERROR "libvisa0 / libvisa-dev links or shlibs:\n${listing}\n${dev_listing}\n${shlibs}")
endif()
if(CONSOLE)
  check_package(benchgen-console "/usr/bin/visa-shell|${man}/visa-shell.1" "libedit2|${udev}"
                visa-shell --version "visa-shell (benchgen) ${VERSION}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
