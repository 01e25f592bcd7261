# Layers point down only: platform <- dsp <- session <- overlay <- pages <-
# module <- host, with convert on platform and dsp alone, resources (the
# overlay module's dialogs and images) on platform alone, below pages, the
# browser console on platform alone, below host, and gst beside host. A target's layer is the top folder it is defined in.
#
# Three things hold the rule:
# - each layer's headers are reachable only through an include root of its
#   own, a folder in the build holding one link to the layer's sources, which
#   a library gets by linking the layer (vt_layer): an include that points up
#   does not build;
# - no include climbs out of its folder with "..", which would reach round
#   the include roots (vt_check_includes, at build time);
# - no target links one in a layer above it or beside it, which would hand
#   it that layer's include root (vt_check_layers, at configure time).

# What each layer may link, itself included.
set(VT_LAYERS_BELOW_platform platform)
set(VT_LAYERS_BELOW_console platform console)
set(VT_LAYERS_BELOW_dsp platform dsp)
set(VT_LAYERS_BELOW_session platform dsp session)
set(VT_LAYERS_BELOW_overlay platform dsp session overlay)
set(VT_LAYERS_BELOW_resources platform resources)
set(VT_LAYERS_BELOW_convert platform dsp convert)
set(VT_LAYERS_BELOW_pages platform dsp session overlay resources pages)
set(VT_LAYERS_BELOW_module platform dsp session overlay resources pages convert module)
set(VT_LAYERS_BELOW_host platform console dsp session overlay resources pages convert module host)
set(VT_LAYERS_BELOW_gst platform dsp session overlay gst)

function(vt_layer target layer)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${layer})
  if(NOT EXISTS ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# The layer of a target defined under the source tree: its top folder; empty
# for one defined elsewhere (tests, benchmarks, imported libraries).
function(vt_layer_of target out)
  set(layer "")
  if(TARGET ${target})
    get_target_property(imported ${target} IMPORTED)
    if(NOT imported)
      get_target_property(dir ${target} SOURCE_DIR)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
      string(REGEX REPLACE "/.*" "" top "${rel}")
      if(DEFINED VT_LAYERS_BELOW_${top})
        set(layer ${top})
      endif()
    endif()
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# Every target in the given folders and those below them; fails the
# configuration on a link that points up or sideways, and prints the layer
# edges found.
function(vt_check_layers)
  set(pending ${ARGN})
  set(targets "")
  while(pending)
    list(POP_FRONT pending dir)
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${here})
    list(APPEND pending ${below})
  endwhile()
  set(edges "")
  set(faults "")
  foreach(target IN LISTS targets)
    vt_layer_of(${target} layer)
    if(NOT layer)
      continue()
    endif()
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(linked IN LISTS direct interface)
      # Private links of a static library come back wrapped as $<LINK_ONLY:x>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" linked "${linked}")
      vt_layer_of("${linked}" to)
      if(NOT to OR to STREQUAL layer)
        continue()
      endif()
      list(APPEND edges "${layer} -> ${to}")
      if(NOT to IN_LIST VT_LAYERS_BELOW_${layer})
        list(APPEND faults "${target} (${layer}) links ${linked} (${to}), a layer that is not below it")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES edges)
  list(SORT edges)
  list(JOIN edges ", " shown)
  message(STATUS "Layer edges: ${shown}")
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Links that point up or sideways:\n  ${text}")
  endif()
endfunction()

# At build time, every source and header under the layers' folders: an
# include with ".." in it fails the build, naming the file and line.
function(vt_check_includes)
  set(files "")
  foreach(layer IN ITEMS ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.h ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(list ${PROJECT_BINARY_DIR}/layer-sources.txt)
  list(JOIN files "\n" text)
  file(WRITE ${list}.new "${text}\n")
  file(COPY_FILE ${list}.new ${list} ONLY_IF_DIFFERENT)
  set(stamp ${PROJECT_BINARY_DIR}/layer-includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${list} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking that no include climbs out with .."
    VERBATIM)
  add_custom_target(vt_layer_includes ALL DEPENDS ${stamp})
endfunction()
