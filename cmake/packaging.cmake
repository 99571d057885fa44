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

include(CPack)

if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
    COMMENT "Removing what cmake --install installed")
endif()
