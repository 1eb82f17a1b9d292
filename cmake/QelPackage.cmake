# A Debian package of the installed files (cpack -G DEB in the build tree). Its dependencies
# come from the shared libraries the programs link (dpkg-shlibdeps), not from a hand-kept list.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Qel developers")
set(CPACK_PACKAGE_CONTACT "Qel developers <developers@qel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloader for multi-part binary files posted to Usenet")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Qel scans the headers of news groups (XOVER, XHDR or pipelined HEAD, with
an on-disk header cache), finds the files whose parts are all posted, lets
the user trim that list, downloads the articles and decodes uuencode, yEnc
(size and CRC checked) and MIME base64 into files.
.
This package holds the desktop program qel and its terminal twin qel-cli.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Debian wants a copyright file and a compressed changelog in the package's doc folder.
set(qel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/qel)
set(qel_changelog ${CMAKE_BINARY_DIR}/changelog.Debian)
string(TIMESTAMP qel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${qel_changelog}
     "qel (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
     "  * Package built from the project's own tree.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${qel_changelog_date}\n")
add_custom_command(OUTPUT ${qel_changelog}.gz
                   COMMAND gzip -9 -n -c ${qel_changelog} > ${qel_changelog}.gz
                   DEPENDS ${qel_changelog} VERBATIM)
add_custom_target(qel_changelog ALL DEPENDS ${qel_changelog}.gz)
install(FILES ${qel_changelog}.gz DESTINATION ${qel_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${qel_doc_dir})

include(CPack)
