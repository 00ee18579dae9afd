# The windows' resources: the picture catalogue, the cursors and the icon, the
# Arranger's menu and the help pages, compiled in with kelvane.qrc.
target_sources(kelvane_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pictures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arranger_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kelvane.qrc
)
