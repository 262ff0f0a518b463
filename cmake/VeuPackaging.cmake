# What `cmake --install` puts where, and the packages made from it: a .deb by CPack on
# Linux (its library dependencies computed by dpkg-shlibdeps); on Windows the NSIS
# installer and the portable .zip (targets `windows-installer` and `windows-portable`).

set(VEU_APP_ID "io.github.quorvel.VeltranoExtensionUpdater")
set(VEU_PACKAGE_NAME "veltrano-extension-updater")
set(VEU_MAINTAINER "Quorvel <quorvel@users.noreply.github.com>")
set(VEU_HOMEPAGE "https://github.com/quorvel/veltrano-extension-updater")
set(veu_packaging "${PROJECT_SOURCE_DIR}/packaging")

if(NOT WIN32)
  include(GNUInstallDirs)
  install(TARGETS veltrano-extension-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${veu_packaging}/linux/${VEU_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES "${veu_packaging}/linux/${VEU_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES "${veu_packaging}/linux/icons/${size}.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${VEU_APP_ID}.png)
  endforeach()

  # The manual page and Debian's documentation files: the copyright and the changelog,
  # compressed the way Debian wants them (no name or time stamp inside, best compression).
  set(veu_gzipped "")
  foreach(source changelog ${VEU_PACKAGE_NAME}.1)
    set(gzipped "${PROJECT_BINARY_DIR}/packaging/${source}.gz")
    add_custom_command(
      OUTPUT "${gzipped}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/packaging"
      COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" gzip "${veu_packaging}/linux/${source}" "${gzipped}"
      DEPENDS "${veu_packaging}/linux/${source}"
      VERBATIM)
    list(APPEND veu_gzipped "${gzipped}")
  endforeach()
  add_custom_target(veu_package_docs ALL DEPENDS ${veu_gzipped})
  install(FILES "${veu_packaging}/linux/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VEU_PACKAGE_NAME})
  install(FILES "${PROJECT_BINARY_DIR}/packaging/${VEU_PACKAGE_NAME}.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGE_NAME ${VEU_PACKAGE_NAME})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "Quorvel")
  set(CPACK_PACKAGE_CONTACT ${VEU_MAINTAINER})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the Veltrano browser extension up to date")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VEU_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VEU_HOMEPAGE})
  # The first line of the control file's description is the summary above.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "A small desktop utility that keeps one browser extension up to date in a\n"
      "folder the user chooses. It checks for a new release every 30 minutes,\n"
      "verifies the package's SHA-256 digest, and replaces the extension's files\n"
      "in one transaction with backups and rollback. It waits in the notification\n"
      "area, can start at login, and speaks seven languages.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  # Libraries from the binary; the fonts and the folder chooser are found at run time.
  # libcurl's symbols say 7.66, but the client sets CURLOPT_PROTOCOLS_STR, new in 7.85.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), fonts-noto-core | fonts-dejavu-core")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-mono, xdg-desktop-portal | zenity | kdialog")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()

# The Windows installer and the portable .zip, from the cross-built program.
if(WIN32 AND TARGET veltrano-extension-updater)
  find_program(VEU_MAKENSIS makensis)
  set(veu_windows_base "${VEU_PACKAGE_NAME}-${PROJECT_VERSION}-windows-x64")
  if(VEU_MAKENSIS)
    set(veu_installer "${PROJECT_BINARY_DIR}/${veu_windows_base}-setup.exe")
    add_custom_command(
      OUTPUT "${veu_installer}"
      COMMAND "${VEU_MAKENSIS}" -V2 -NOCD "-DVERSION=${PROJECT_VERSION}"
              "-DEXE=$<TARGET_FILE:veltrano-extension-updater>" "-DOUTFILE=${veu_installer}"
              "-DICON=${veu_packaging}/windows/app.ico" "${veu_packaging}/windows/installer.nsi"
      DEPENDS veltrano-extension-updater "${veu_packaging}/windows/installer.nsi" "${veu_packaging}/windows/app.ico"
      VERBATIM)
    add_custom_target(windows-installer DEPENDS "${veu_installer}")
  endif()
  set(veu_portable "${PROJECT_BINARY_DIR}/${veu_windows_base}-portable.zip")
  add_custom_command(
    OUTPUT "${veu_portable}"
    COMMAND ${CMAKE_COMMAND} -E tar cf "${veu_portable}" --format=zip
            "$<TARGET_FILE_NAME:veltrano-extension-updater>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:veltrano-extension-updater>"
    DEPENDS veltrano-extension-updater
    VERBATIM)
  add_custom_target(windows-portable DEPENDS "${veu_portable}")
endif()
