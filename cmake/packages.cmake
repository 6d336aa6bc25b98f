# Debian packages, made by cpack's DEB generator from the install
# components (./build.sh package; or `cpack -G DEB` in a build):
#   benchgen-programs   ondra and velkar          (component programs)
#   benchgen-console    visa-shell                (component console)
#   benchgen-simulator  fgsim                     (component simulator)
#   benchgen-udev       the udev rules in udev/   (component udev), which
#                       the programs and the console depend on
#   libvisa0            the VISA library libvisa.so.0 (component library)
#   libvisa-dev         what programs build against it with: visa.h and
#                       visatype.h, the link libvisa.so, the pkg-config
#                       file and the CMake package (component development)
# each with its man pages, for the prefix /usr. Shared-library
# dependencies (libedit2 for the console) come from dpkg-shlibdeps
# (package dpkg-dev). A new package is one deb_package() line below and
# COMPONENT <name> on what it installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME benchgen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "benchgen")
set(CPACK_PACKAGE_CONTACT "benchgen maintainers <benchgen@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)  # the build keeps its debugging information
# libvisa0 tells dpkg-shlibdeps which package provides libvisa.so.0 (its
# shlibs file) and has ldconfig run when it is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(DEB_COMPONENTS)
# deb_package(COMPONENT PACKAGE-NAME "summary" "description" [DEPENDS component...])
# DEPENDS names other components of this project; the packages then depend
# on each other at exactly this version.
function(deb_package component name summary description)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "DEPENDS")
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  set(CPACK_COMPONENT_${c}_DEPENDS ${arg_DEPENDS} PARENT_SCOPE)
  set(DEB_COMPONENTS ${DEB_COMPONENTS} ${component} PARENT_SCOPE)
endfunction()

deb_package(programs benchgen-programs
  "ondra and velkar: set up bench function generators"
  "ondra sets up a Tektronix FG503 and velkar an Agilent 33220A through the VISA
library, over a serial line, USB (usbtmc) or the LAN (VXI-11)."
  DEPENDS udev)
deb_package(simulator benchgen-simulator
  "fgsim: simulated FG503 and 33220A function generators"
  "fgsim plays the generators on a pseudo-terminal or on the network (VXI-11 with
its own portmapper, raw sockets) for trying the programs without an instrument.")
deb_package(udev benchgen-udev
  "udev rules for USB bench instruments"
  "Lets members of the group plugdev open the usbtmc device files of USB bench
instruments, so that the programs and the console run as a normal user.")
if(TARGET visa-shell)
  deb_package(console benchgen-console
    "visa-shell: find bench instruments and talk to them by hand"
    "visa-shell lists the instruments and serial lines a machine reaches and sends
commands and queries to one of them, with line editing and history."
    DEPENDS udev)
endif()
if(TARGET visa_shared)
  deb_package(library libvisa0
    "VISA library: the standard's C API for bench instruments"
    "libvisa.so.0 serves instruments on serial lines, USB (usbtmc), the LAN (VXI-11,
raw sockets) and simulated ones, for C and C++ programs and for language
bindings that load a VISA library by name or path."
    DEPENDS udev)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  deb_package(development libvisa-dev
    "VISA library: headers and build files"
    "visa.h and visatype.h (in include/benchgen-visa), the link libvisa.so, the
pkg-config file benchgen-visa.pc and the CMake package benchgen-visa, for
building programs against libvisa0."
    DEPENDS library)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
endif()
set(CPACK_COMPONENTS_ALL ${DEB_COMPONENTS})
include(CPack)
