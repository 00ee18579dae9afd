# What `cmake --install` puts on the system: both programs, the desktop entry
# with the icon in the icon theme's sizes, the manual pages made from the
# programs' own help text (so they never disagree with it), and the help
# pages.
include(GNUInstallDirs)

install(TARGETS kelvane-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_man_dir ${CMAKE_BINARY_DIR}/man)
set(_man_pages ${_man_dir}/kelvane-tool.1)
add_custom_command(OUTPUT ${_man_dir}/kelvane-tool.1
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/man-page kelvane-tool "the program's work from a shell"
          ${_man_dir}/kelvane-tool.1 $<TARGET_FILE:kelvane-tool> --help
  DEPENDS kelvane-tool ${CMAKE_SOURCE_DIR}/scripts/man-page
  COMMENT "Manual page of kelvane-tool"
  VERBATIM)

if(KELVANE_UI)
  install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_custom_command(OUTPUT ${_man_dir}/kelvane.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/man-page kelvane "hard-disk audio recording, editing and arranging"
            ${_man_dir}/kelvane.1 $<TARGET_FILE:kelvane> --help
    DEPENDS kelvane ${CMAKE_SOURCE_DIR}/scripts/man-page
    COMMENT "Manual page of kelvane"
    VERBATIM)
  list(APPEND _man_pages ${_man_dir}/kelvane.1)

  # The icon: the drawing itself for the scalable size, pictures of it for
  # the fixed ones.
  add_executable(kelvane-render-icon ${CMAKE_SOURCE_DIR}/resources/desktop/render_icon.cpp)
  target_link_libraries(kelvane-render-icon PRIVATE Qt6::Gui Qt6::Svg)
  set(_icon ${CMAKE_SOURCE_DIR}/resources/artwork/icon.svg)
  set(_icons)
  foreach(_size 16 22 24 32 48 64 128 256)
    set(_png ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}/kelvane.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${_size}x${_size}
      COMMAND kelvane-render-icon ${_icon} ${_size} ${_png}
      DEPENDS kelvane-render-icon ${_icon}
      COMMENT "Icon at ${_size} pixels"
      VERBATIM)
    list(APPEND _icons ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  add_custom_target(kelvane-icons ALL DEPENDS ${_icons})
  install(FILES ${_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME kelvane.svg)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/kelvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvane/help)
endif()

add_custom_target(kelvane-man-pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
