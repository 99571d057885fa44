# Debian packages from the build, made with `cpack -G DEB` in the build folder:
#   librix-2.4.2  the shared library (its dependencies found by dpkg-shlibdeps)
#   librix-dev    the header, the pkg-config file and the CMake package
#   rixconv       the command-line front end with its manual page and bash completion
# They install with `apt install ./*.deb`.  The uninstall target removes what
# `cmake --install` installed, by its install_manifest.txt.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The RIX developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RIX media conversion library")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev rixconv)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The RIX developers <rix@example.org>")

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "RIX media conversion library\n The shared library of RIX: images, numbered image sequences, movies and sound\n converted through a flat C interface.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librix-${PROJECT_VERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# FFmpeg's libraries are loaded on first use, so dpkg-shlibdeps does not see
# them: their packages are named here, found by the sonames the build uses.
set(RIX_LAZY_DEPENDS "")
if(RIX_LAZY_FFMPEG)
  find_program(RIX_DPKG_QUERY dpkg-query)
  foreach(lib IN LISTS RIX_FFMPEG_LINK_LIBRARIES)
    get_filename_component(real ${lib} REALPATH)
    execute_process(COMMAND readelf -d ${real} OUTPUT_VARIABLE dyn ERROR_QUIET)
    if(dyn MATCHES "Library soname: \\[([^]]+)\\]" AND RIX_DPKG_QUERY)
      execute_process(COMMAND ${RIX_DPKG_QUERY} -S "*/${CMAKE_MATCH_1}" OUTPUT_VARIABLE owner ERROR_QUIET)
      if(owner MATCHES "^([a-z0-9.+-]+)(:[a-z0-9]+)?:")
        list(APPEND RIX_LAZY_DEPENDS "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES RIX_LAZY_DEPENDS)
  list(JOIN RIX_LAZY_DEPENDS ", " RIX_LAZY_DEPENDS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${RIX_LAZY_DEPENDS}")
endif()
# The dynamic linker's cache learns the library when the package is installed.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/triggers)

set(CPACK_COMPONENT_DEV_DESCRIPTION
  "RIX media conversion library (development files)\n The header rix.h, the pkg-config file rix.pc and the CMake package Rix.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME librix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "librix-${PROJECT_VERSION} (= ${PROJECT_VERSION})")

set(CPACK_COMPONENT_RIXCONV_DESCRIPTION
  "RIX media conversion on the command line\n rixconv converts images, numbered image sequences, movies and sound with the\n RIX library; with its manual page and bash completion.")
set(CPACK_DEBIAN_RIXCONV_PACKAGE_NAME rixconv)
set(CPACK_DEBIAN_RIXCONV_PACKAGE_SECTION video)
# rixconv needs the library of the same version and the C library only.
set(CPACK_DEBIAN_RIXCONV_PACKAGE_DEPENDS "librix-${PROJECT_VERSION} (= ${PROJECT_VERSION}), libc6 (>= 2.34)")

# Packages and installs are made from a finished build: cpack and "make
# install" do not build the tree again (the package test runs beside tests
# that use the library it would relink).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)

if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
    COMMENT "Removing what cmake --install installed")
endif()
