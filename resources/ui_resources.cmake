# The windows' resources: the pictures' drawings, the cursors and the icon, the
# Arranger's menu and the help pages, compiled in with kelvane.qrc (the
# picture catalogue that draws them is platform/qt/pictures.cpp).
target_sources(kelvane_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/arranger_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kelvane.qrc
)
