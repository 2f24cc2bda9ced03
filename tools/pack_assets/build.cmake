# velmora_pack_assets(<target> <page_dir>): a static library defining
# velmora::embedded_assets() over every file of <page_dir>, re-packed whenever
# a file there changes (the glob is re-checked at every build, so renamed
# bundles are picked up too).
set(VELMORA_PACK_ASSETS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pack_assets.mjs)
find_program(VELMORA_NODE node REQUIRED)

function(velmora_pack_assets target page_dir)
  if(NOT IS_DIRECTORY ${page_dir})
    message(FATAL_ERROR "velmora_pack_assets: the page folder ${page_dir} does not exist. "
      "Build the page first: run `make web` (or `cd web && npm ci && npm run build`).")
  endif()
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${page_dir}/*)
  set(out ${CMAKE_BINARY_DIR}/generated/assets/${target}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/assets
    COMMAND ${VELMORA_NODE} ${VELMORA_PACK_ASSETS_SCRIPT} ${page_dir} ${out}
    DEPENDS ${page_files} ${VELMORA_PACK_ASSETS_SCRIPT}
    COMMENT "Packing ${page_dir} into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

velmora_pack_assets(velmora_assets ${CMAKE_SOURCE_DIR}/web/dist)
