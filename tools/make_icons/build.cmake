# The package's icon files, drawn by the same code as the window icon and
# written into <build>/icons/ at build time:
#   32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.ico, icon.icns,
#   and hicolor/<N>x<N>/apps/velmora-pro.png for the icon theme.
find_package(ZLIB REQUIRED)

add_library(velmora_icon_files STATIC ${CMAKE_CURRENT_LIST_DIR}/icon_files.cpp)
target_include_directories(velmora_icon_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velmora_icon_files PUBLIC velmora_lib ZLIB::ZLIB)

add_executable(make_icons ${CMAKE_CURRENT_LIST_DIR}/make_icons.cpp)
target_link_libraries(make_icons PRIVATE velmora_icon_files)

set(VELMORA_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
# The desktop icon theme's name for the app: the executable's name.
set(VELMORA_THEME_ICON velmora-pro)
set(VELMORA_ICON_NAMES 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns)
list(TRANSFORM VELMORA_ICON_NAMES PREPEND ${VELMORA_ICON_DIR}/ OUTPUT_VARIABLE VELMORA_ICON_FILES)
# Keep in step with kThemeIconSizes (icon_files.h).
set(VELMORA_THEME_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(VELMORA_THEME_ICON_FILES)
foreach(size ${VELMORA_THEME_ICON_SIZES})
  list(APPEND VELMORA_THEME_ICON_FILES
    ${VELMORA_ICON_DIR}/hicolor/${size}x${size}/apps/${VELMORA_THEME_ICON}.png)
endforeach()
add_custom_command(
  OUTPUT ${VELMORA_ICON_FILES} ${VELMORA_THEME_ICON_FILES}
  COMMAND make_icons ${VELMORA_ICON_DIR} ${VELMORA_THEME_ICON}
  DEPENDS make_icons
  COMMENT "Drawing the package icons into ${VELMORA_ICON_DIR}"
  VERBATIM)
add_custom_target(velmora_icons ALL DEPENDS ${VELMORA_ICON_FILES} ${VELMORA_THEME_ICON_FILES})

# Desktop icon theme: one PNG per size under the executable's name; the
# package's own five files beside the app's other data.
foreach(size ${VELMORA_THEME_ICON_SIZES})
  install(FILES ${VELMORA_ICON_DIR}/hicolor/${size}x${size}/apps/${VELMORA_THEME_ICON}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${VELMORA_ICON_FILES} DESTINATION share/velmora-pro/icons)
