# The icon tests read the files the build step wrote into <build>/icons/ and
# use the encoders directly for their refusals.
target_link_libraries(test_icons PRIVATE velmora_icon_files)
add_dependencies(test_icons velmora_icons)
