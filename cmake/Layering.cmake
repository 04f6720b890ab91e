# The layering, checked: every library exports the whole source root as its include folder, so
# the compiler alone would let gif/ include an app/ header. kelvane_layering_tests() writes down
# what each library of this build is made of and what it links, and adds the tests that read
# every source and header against that:
#   layering           a file includes only its own library's headers and those of the libraries
#                      it links (the DEPS lines), and the DEPS lines keep to the layers below;
#   layering_catches   the check itself, on a small tree with planted faults.
# Call it once, after every library is defined.

# The layers, as the design draws them: the folders whose libraries each core folder may link.
# app/, options/ and resources/ sit above them all and may link any of them.
set(KELVANE_LAYERS platform color lzw gif media player)
set(KELVANE_LAYER_platform "")
set(KELVANE_LAYER_color platform)
set(KELVANE_LAYER_lzw platform color)
set(KELVANE_LAYER_gif platform color lzw)
set(KELVANE_LAYER_media platform)
set(KELVANE_LAYER_player platform color lzw gif)
# The one library of a core folder that may use Qt: the GUI face of the Qt-free player.
set(KELVANE_LAYER_QT_FACES kelvane_player_widget)

# Outside libraries a file may include only where its library links them. FAMILIES name them;
# _HEADERS matches an #include <...> of the family, _LINKS an entry of a link line that brings
# it, _HOME the folders whose files may include it at all (empty: any folder that links it).
set(KELVANE_LAYER_FAMILIES Qt FFmpeg giflib)
set(KELVANE_LAYER_Qt_HEADERS "^Q[A-Za-z0-9_]+(/|$)")
set(KELVANE_LAYER_Qt_LINKS "^Qt6?::")
set(KELVANE_LAYER_Qt_HOME "")
set(KELVANE_LAYER_FFmpeg_HEADERS "^lib(avcodec|avdevice|avfilter|avformat|avutil|postproc|swresample|swscale)/")
set(KELVANE_LAYER_FFmpeg_LINKS "^PkgConfig::FFMPEG$")
set(KELVANE_LAYER_FFmpeg_HOME media)
set(KELVANE_LAYER_giflib_HEADERS "^gif_lib\\.h$")
set(KELVANE_LAYER_giflib_LINKS "(^|/)libgif[.]|^gif$")
set(KELVANE_LAYER_giflib_HOME "")

# The folders above the layers, which may link any of them; and the folders whose targets are
# not the product's (they may link what they test or measure). A target of any other folder
# fails the check until the design gives its folder a place.
set(KELVANE_LAYER_TOP app options resources)
set(KELVANE_LAYER_OUTSIDE tests bench fuzz)

function(_kelvane_layer_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _kelvane_layer_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The entries of a link line that reach a user of the library: $<LINK_ONLY:...> (a static
# library's private links) does not, and other generator expressions are left out.
function(_kelvane_usable_links items out)
  set(kept "")
  foreach(item ${items})
    if(NOT item MATCHES "^\\$<")
      list(APPEND kept ${item})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# What a target may use: its own link line, and what each linked library passes on, all the
# way down. Targets of this project go to TARGETS_OUT, everything else to LINKS_OUT.
function(_kelvane_layer_reach target targets_out links_out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(todo ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(todo ${target} LINK_LIBRARIES)
  endif()
  if(NOT todo)
    set(todo "")
  endif()
  _kelvane_usable_links("${todo}" todo)
  set(reached "")
  set(links "")
  while(todo)
    list(POP_FRONT todo item)
    if(item IN_LIST reached OR item IN_LIST links)
      continue()
    endif()
    set(imported FALSE)
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
    endif()
    if(TARGET ${item} AND NOT imported)
      list(APPEND reached ${item})
      get_target_property(passed ${item} INTERFACE_LINK_LIBRARIES)
      if(passed)
        _kelvane_usable_links("${passed}" passed)
        list(APPEND todo ${passed})
      endif()
    else()
      list(APPEND links ${item})
    endif()
  endwhile()
  set(${targets_out} ${reached} PARENT_SCOPE)
  set(${links_out} ${links} PARENT_SCOPE)
endfunction()

# The manifest's first part: where the tree is, and the rules above.
function(kelvane_layer_rules source_root include_roots out)
  set(text "# Written by cmake/Layering.cmake: the layers, and what each library links.\n")
  string(APPEND text "set(LAYER_SOURCE_ROOT \"${source_root}\")\n")
  string(APPEND text "set(LAYER_INCLUDE_ROOTS \"${include_roots}\")\n")
  foreach(var LAYERS LAYER_QT_FACES LAYER_FAMILIES LAYER_TOP)
    string(APPEND text "set(${var} \"${KELVANE_${var}}\")\n")
  endforeach()
  foreach(layer ${KELVANE_LAYERS})
    string(APPEND text "set(LAYER_${layer} \"${KELVANE_LAYER_${layer}}\")\n")
  endforeach()
  foreach(family ${KELVANE_LAYER_FAMILIES})
    foreach(what HEADERS LINKS HOME)
      string(REPLACE "\\" "\\\\" value "${KELVANE_LAYER_${family}_${what}}")
      string(APPEND text "set(LAYER_${family}_${what} \"${value}\")\n")
    endforeach()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# INCLUDE_ROOTS: the folders an #include "a/b.h" is looked up in besides the including file's
# own folder and the source root (the folder of generated headers).
function(kelvane_layering_tests)
  cmake_parse_arguments(K "" "" "INCLUDE_ROOTS" ${ARGN})
  set(manifest "${PROJECT_BINARY_DIR}/layering/manifest.cmake")
  kelvane_layer_rules("${PROJECT_SOURCE_DIR}" "${K_INCLUDE_ROOTS}" text)

  _kelvane_layer_targets(${PROJECT_SOURCE_DIR} all)
  set(checked "")
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      set(sources "")
    endif()
    # The target's own files: those in the source tree, and the generated headers it lists.
    set(files "")
    set(folder "")
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      set(in_roots FALSE)
      foreach(root ${K_INCLUDE_ROOTS})
        cmake_path(IS_PREFIX root "${path}" NORMALIZE in_root)
        if(in_root)
          set(in_roots TRUE)
        endif()
      endforeach()
      # Generated sources (resources, moc) are the build's, not a layer's.
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
      if(in_build AND NOT in_roots)
        continue()
      elseif(in_source AND NOT in_roots)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
        string(REGEX REPLACE "/.*" "" top "${rel}")
        if(top IN_LIST KELVANE_LAYER_OUTSIDE)
          set(files "")
          break()
        endif()
        set(folder ${top})
        list(APPEND files ${path})
      elseif(in_roots AND path MATCHES "\\.h$")
        list(APPEND files ${path})
      endif()
    endforeach()
    if(NOT files OR folder STREQUAL "")
      continue()
    endif()
    _kelvane_layer_reach(${target} reach links)
    list(APPEND checked ${target})
    string(APPEND text "set(LAYER_${target}_FOLDER \"${folder}\")\n")
    string(APPEND text "set(LAYER_${target}_FILES \"${files}\")\n")
    string(APPEND text "set(LAYER_${target}_REACH \"${reach}\")\n")
    string(APPEND text "set(LAYER_${target}_LINKS \"${links}\")\n")
  endforeach()
  string(APPEND text "set(LAYER_TARGETS \"${checked}\")\n")
  file(WRITE ${manifest} "${text}")

  add_test(NAME layering
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake)
  add_test(NAME layering_catches
           COMMAND ${CMAKE_COMMAND} -DCHECK=${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
                   -DWORK=${PROJECT_BINARY_DIR}/layering/planted
                   -P ${PROJECT_SOURCE_DIR}/tests/layering/PlantedFaults.cmake)
endfunction()
