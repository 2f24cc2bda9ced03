# The package's icon files, drawn by the same code as the window icon and
# written into <build>/icons/ at build time:
#   32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.ico, icon.icns.
find_package(ZLIB REQUIRED)

add_library(velmora_icon_files STATIC ${CMAKE_CURRENT_LIST_DIR}/icon_files.cpp)
target_include_directories(velmora_icon_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velmora_icon_files PUBLIC velmora_lib ZLIB::ZLIB)

add_executable(make_icons ${CMAKE_CURRENT_LIST_DIR}/make_icons.cpp)
target_link_libraries(make_icons PRIVATE velmora_icon_files)

set(VELMORA_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(VELMORA_ICON_NAMES 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns)
list(TRANSFORM VELMORA_ICON_NAMES PREPEND ${VELMORA_ICON_DIR}/ OUTPUT_VARIABLE VELMORA_ICON_FILES)
add_custom_command(
  OUTPUT ${VELMORA_ICON_FILES}
  COMMAND make_icons ${VELMORA_ICON_DIR}
  DEPENDS make_icons
  COMMENT "Drawing the package icons into ${VELMORA_ICON_DIR}"
  VERBATIM)
add_custom_target(velmora_icons ALL DEPENDS ${VELMORA_ICON_FILES})

# Desktop icon theme: one PNG per size under the executable's name.
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 dir)
  install(FILES ${VELMORA_ICON_DIR}/${file}
    DESTINATION share/icons/hicolor/${dir}/apps RENAME velmora-pro.png)
endforeach()
