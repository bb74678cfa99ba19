# The Debian package (cpack -G DEB in the build folder): everything the
# install rules place under /usr, its dependencies read from the programs'
# shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glisko)
set(CPACK_PACKAGE_VENDOR "The Glisko developers")
set(CPACK_PACKAGE_CONTACT "The Glisko developers <maintainers@users.noreply.c-seed-40a02193.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for one large raster map")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Glisko opens one large map picture (JPEG, PNG, TIFF, WebP, JPEG 2000 or GIF),
or a text map file that names the picture and lists named places, and flies
over it along the optimal combined zoom-and-pan path. glisko-render draws the
same views without a window, for scripts.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${GLISKO_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# None is a shared library the programs are linked with: libvips is opened
# when an image first needs it, Qt finds its display plugins at run time,
# and the help is opened through xdg-mime and xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvips42 (>= 8.13), qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The build keeps its debugging information; the package does not.
set(CPACK_STRIP_FILES ON)
include(CPack)
