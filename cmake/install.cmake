# make install and make package: the programs side by side (pixmo finds its converters beside
# itself), the manual page, the desktop entry, the icon and the file type of native images.
include(GNUInstallDirs)

install(TARGETS pixmo rendex pictrans morphix samplegen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# pixmo looks for its window part in lib/pixmo beside its bin folder.
install(TARGETS pixmo_window_part LIBRARY DESTINATION lib/pixmo)
# The converters look for their OpenColorIO part there too.
install(TARGETS pixmo_ocio_part LIBRARY DESTINATION lib/pixmo)
# rendex's OpenEXR and TIFF readers.
install(TARGETS rendex_exr_part rendex_tiff_part LIBRARY DESTINATION lib/pixmo)
install(FILES ${PIXMO_MAN_PAGE} data/man/rendex.1 data/man/pictrans.1 data/man/morphix.1
              data/man/samplegen.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/pixmo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/pixmo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/pixmo-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME pixmo.xml)

# A direct install (no DESTDIR) refreshes the desktop's caches when their tools exist; the
# package leaves this to the triggers of those tools.
install(CODE [[
  if(NOT "$ENV{DESTDIR}")
    find_program(PIXMO_UPDATE_MIME update-mime-database)
    find_program(PIXMO_UPDATE_DESKTOP update-desktop-database)
    if(PIXMO_UPDATE_MIME)
      execute_process(COMMAND ${PIXMO_UPDATE_MIME} "${CMAKE_INSTALL_PREFIX}/share/mime" OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(PIXMO_UPDATE_DESKTOP)
      execute_process(COMMAND ${PIXMO_UPDATE_DESKTOP} "${CMAKE_INSTALL_PREFIX}/share/applications" OUTPUT_QUIET ERROR_QUIET)
    endif()
  endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file analyser, image visualizer and sound player")
set(CPACK_PACKAGE_DESCRIPTION "pixmo describes image and sound files, shows pictures in an OpenGL \
window, plays numbered frame sequences as a flipbook with a sound track, and writes pictures in \
its own chunked native format, with converters for other formats (rendex, pictrans, morphix) and \
a test picture generator (samplegen).")
set(CPACK_PACKAGE_CONTACT "pixmo developers <pixmo@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Run-time dependencies from the linked shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time, so shlibdeps cannot see them: PulseAudio's client library for the
# PulseAudio path, Mesa's drivers for the GL window.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0, libgl1-mesa-dri")
include(CPack)
