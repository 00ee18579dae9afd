# The windows' resources: the pictures' drawings, the cursors and the icon, the
# Arranger's menu, the help pages and the dialogs' layouts, compiled in with
# kelvane.qrc (the picture catalogue that draws them is platform/qt/pictures.cpp;
# the layouts are read by platform/qt/dialog_resource.cpp).
target_sources(kelvane_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/arranger_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kelvane.qrc
)
