# What `cmake --install` puts under the prefix (and cpack into a Debian
# package): the programs, their desktop entry, icon and manual pages, and
# the mail library for other projects: static libraries (one per layer),
# headers under include/hongyan/<folder>/, a CMake package
# (find_package(Hongyan) gives Hongyan::mail, the whole library, and each
# layer, e.g. Hongyan::net) and hongyan.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(TARGET OpenSSL::SSL)
  set(HONGYAN_NEEDS_OPENSSL TRUE)
  set(HONGYAN_PC_REQUIRES "libssl >= 3, libcrypto >= 3")
else()
  set(HONGYAN_NEEDS_OPENSSL FALSE)
  set(HONGYAN_PC_REQUIRES "")
endif()

# The layers under Hongyan::mail, from the top down (the link order).
set(HONGYAN_INSTALLED_LAYERS pop3 smtp reader writer message maildir sasl net platform)
set(HONGYAN_LIBRARY_FOLDERS platform net sasl maildir message coders writer reader smtp pop3)
set(hongyan_header_root ${CMAKE_INSTALL_INCLUDEDIR}/hongyan)

set(hongyan_installed_targets hongyan_mail)
set(HONGYAN_PC_LIBS)
foreach(layer IN LISTS HONGYAN_INSTALLED_LAYERS)
  list(APPEND hongyan_installed_targets hongyan_${layer})
  string(APPEND HONGYAN_PC_LIBS " -lhongyan_${layer}")
endforeach()
foreach(target IN LISTS hongyan_installed_targets)
  # Headers include each other as "net/IdStack.h", so both the include
  # folder and its hongyan/ folder are on a consumer's path.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope}
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${hongyan_header_root}>)
  string(REPLACE "hongyan_" "" export_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
endforeach()

install(TARGETS ${hongyan_installed_targets}
  EXPORT HongyanTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(folder IN LISTS HONGYAN_LIBRARY_FOLDERS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${folder})
    install(DIRECTORY ${folder}/ DESTINATION ${hongyan_header_root}/${folder}
      FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()

set(hongyan_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Hongyan)
install(EXPORT HongyanTargets NAMESPACE Hongyan:: DESTINATION ${hongyan_cmake_dir})
configure_package_config_file(cmake/HongyanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/HongyanConfig.cmake
  INSTALL_DESTINATION ${hongyan_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/HongyanConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/HongyanConfig.cmake
  ${PROJECT_BINARY_DIR}/HongyanConfigVersion.cmake
  DESTINATION ${hongyan_cmake_dir})

# pkg-config: ${pcfiledir} keeps the file right inside a DESTDIR stage or
# a relocated tree, not only at the prefix it was configured for.
file(RELATIVE_PATH hongyan_pc_to_prefix
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/hongyan.pc.in ${PROJECT_BINARY_DIR}/hongyan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hongyan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET hongyan)
  install(TARGETS hongyan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/hongyan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/hongyan.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET hongyan-send)
  install(TARGETS hongyan-send RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # hongyan-sendmail: the same program under the name that sendmail's
  # callers use; a relative link, so it holds in a DESTDIR stage too.
  install(CODE "file(CREATE_LINK hongyan-send
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hongyan-sendmail\" SYMBOLIC)")
endif()
if(TARGET hongyan-sync)
  install(TARGETS hongyan-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The mail store's programs (the store library itself is not offered to
# other projects yet).
foreach(program hongyan-index hongyan-search)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# Manual pages and the changelog go in compressed, as Debian keeps them;
# hongyan-sendmail's page is hongyan-send's.
set(hongyan_compressed)
foreach(file doc/hongyan.1 doc/hongyan-send.1 doc/hongyan-sync.1 doc/hongyan-index.1
    doc/hongyan-search.1 packaging/changelog)
  get_filename_component(name ${file} NAME)
  set(output ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${file} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
  list(APPEND hongyan_compressed ${output})
endforeach()
add_custom_target(hongyan_packaging_files ALL DEPENDS ${hongyan_compressed})
install(FILES ${PROJECT_BINARY_DIR}/packaging/hongyan.1.gz
  ${PROJECT_BINARY_DIR}/packaging/hongyan-send.1.gz
  ${PROJECT_BINARY_DIR}/packaging/hongyan-sync.1.gz
  ${PROJECT_BINARY_DIR}/packaging/hongyan-index.1.gz
  ${PROJECT_BINARY_DIR}/packaging/hongyan-search.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(CODE "file(CREATE_LINK hongyan-send.1.gz
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/hongyan-sendmail.1.gz\" SYMBOLIC)")
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/hongyan)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hongyan)
set(CPACK_PACKAGE_CONTACT "Hongyan developers <dev@hongyan-mail.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail sender with a Traditional Chinese window")
set(CPACK_PACKAGE_DESCRIPTION "Hongyan composes mail with attachments in a Traditional Chinese
window and sends it over SMTP; hongyan-send does the same from scripts.
hongyan-index and hongyan-search keep an index of the Maildir folders of
a mail store and find messages in it, Chinese text exactly.
Includes the static mail library and its headers.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
