# Installs the VISA library for other programs to build against:
#   <libdir>/libvisa.so.0.MINOR.PATCH, libvisa.so.0   (component library)
#   <libdir>/libvisa.so                               (component development)
#   <includedir>/benchgen-visa/visa.h, visatype.h     (component development)
#   <libdir>/pkgconfig/benchgen-visa.pc               (component development)
#   <libdir>/cmake/benchgen-visa/benchgen-visa-config.cmake and
#     benchgen-visa-config-version.cmake              (component development)
# The headers have a folder of their own, so another VISA's visa.h in the
# include folder itself never meets ours. The pkg-config file and the CMake
# package find everything relative to where they are installed: an
# installed tree can be moved as a whole.
if(NOT TARGET visa_shared)
  return()
endif()
include(CMakePackageConfigHelpers)

set(VISA_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/benchgen-visa)
set(VISA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/benchgen-visa)
set(VISA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS visa_shared
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT library NAMELINK_COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/visa/visa.h ${CMAKE_SOURCE_DIR}/visa/visatype.h
        DESTINATION ${VISA_HEADER_DIR} COMPONENT development)

# The way back from each file's folder to the prefix ("../../.."), so that
# neither file names the prefix it was built for.
function(path_to_prefix from out)
  file(RELATIVE_PATH rel /root/${from} /root)
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(${out} ${rel} PARENT_SCOPE)
endfunction()
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  message(FATAL_ERROR "the library's pkg-config file and CMake package need relative "
                      "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR")
endif()
path_to_prefix(${VISA_PKGCONFIG_DIR} VISA_PC_TO_PREFIX)
path_to_prefix(${VISA_CMAKE_DIR} VISA_CONFIG_TO_PREFIX)
get_target_property(VISA_SOVERSION visa_shared SOVERSION)
get_target_property(visa_version visa_shared VERSION)
set(VISA_LIBRARY_FILE libvisa.so.${visa_version})

configure_file(${CMAKE_CURRENT_LIST_DIR}/benchgen-visa.pc.in
               ${CMAKE_BINARY_DIR}/library/benchgen-visa.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/benchgen-visa-config.cmake.in
               ${CMAKE_BINARY_DIR}/library/benchgen-visa-config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/library/benchgen-visa-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/library/benchgen-visa.pc
        DESTINATION ${VISA_PKGCONFIG_DIR} COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/library/benchgen-visa-config.cmake
              ${CMAKE_BINARY_DIR}/library/benchgen-visa-config-version.cmake
        DESTINATION ${VISA_CMAKE_DIR} COMPONENT development)
