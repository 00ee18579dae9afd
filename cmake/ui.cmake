# The windows on Qt 6 Widgets: the kelvane_ui library (the Qt side of the
# platform, the drawn controls and the compiled-in resources) and its Qt Test
# suite, which runs headless on the offscreen platform. The program target
# joins here once the main window exists.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg Test)

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

add_library(kelvane_ui STATIC)
target_include_directories(kelvane_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kelvane_ui PUBLIC kelvane_core Qt6::Widgets Qt6::Svg)

add_subdirectory(${CMAKE_SOURCE_DIR}/platform/qt ${CMAKE_BINARY_DIR}/platform/qt)
add_subdirectory(${CMAKE_SOURCE_DIR}/controls ${CMAKE_BINARY_DIR}/controls)
add_subdirectory(${CMAKE_SOURCE_DIR}/managers ${CMAKE_BINARY_DIR}/managers)
add_subdirectory(${CMAKE_SOURCE_DIR}/dialogs ${CMAKE_BINARY_DIR}/dialogs)
add_subdirectory(${CMAKE_SOURCE_DIR}/cutter ${CMAKE_BINARY_DIR}/cutter)
add_subdirectory(${CMAKE_SOURCE_DIR}/arranger ${CMAKE_BINARY_DIR}/arranger)
include(${CMAKE_SOURCE_DIR}/resources/ui_resources.cmake)

if(KELVANE_TESTS)
  enable_testing()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/ui ${CMAKE_BINARY_DIR}/tests/ui)
endif()

# Only the windows are built with moc and rcc.
set(CMAKE_AUTOMOC OFF)
set(CMAKE_AUTORCC OFF)
