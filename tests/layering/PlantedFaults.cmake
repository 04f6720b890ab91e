# cmake -DCHECK=<source>/cmake/CheckLayering.cmake -DWORK=<scratch folder> -P PlantedFaults.cmake
#
# The layering check on a small tree of its own: clean, it passes; with one upward include or
# one link above a layer planted at a time, it fails and names the file and what it reached.
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CHECK PARENT_PATH cmake_dir)
include(${cmake_dir}/Layering.cmake)

set(src ${WORK}/src)
set(gen ${WORK}/generated)

# The tree: platform <- gif <- player <- its widget; platform <- media; the road over gif and
# media; a window over the road; one header the build writes; and a test helper of no library.
set(TREE
    "platform/Base.h|#pragma once\n#include <vector>\n"
    "platform/Base.cpp|#include \"platform/Base.h\"\n#include \"platform/Made.h\"\n"
    "gif/Image.h|#pragma once\n#include \"platform/Base.h\"\n"
    "gif/Image.cpp|#include \"gif/Image.h\"\n"
    "gif/Types.h|#pragma once\n"
    "media/Film.h|#pragma once\n#include \"platform/Base.h\"\n"
    "media/Film.cpp|#include \"media/Film.h\"\n#include <libavformat/avformat.h>\n"
    "player/Player.h|#pragma once\n#include \"gif/Image.h\"\n"
    "player/Player.cpp|#include \"player/Player.h\"\n"
    "player/Widget.h|#pragma once\n#include <QWidget>\n#include \"player/Player.h\"\n"
    "player/Widget.cpp|#include \"player/Widget.h\"\n"
    "app/road/Road.h|#pragma once\n#include \"gif/Image.h\"\n#include \"media/Film.h\"\n"
    "app/road/Road.cpp|#include \"app/road/Road.h\"\n"
    "app/gui/Window.cpp|#include <QtWidgets/QLabel>\n#include \"app/road/Road.h\"\n#include \"player/Widget.h\"\n"
    "tests/Helper.h|#pragma once\n")

# unpack(entry a b ...): the fields of "a|b|..." into the variables a, b, ...
function(unpack entry)
  string(REPLACE "|" ";" fields "${entry}")
  set(i 0)
  foreach(name ${ARGN})
    list(GET fields ${i} value)
    set(${name} "${value}" PARENT_SCOPE)
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

function(write_tree)
  file(REMOVE_RECURSE ${WORK})
  foreach(entry ${TREE})
    unpack("${entry}" path text)
    file(WRITE ${src}/${path} "${text}")
  endforeach()
  file(WRITE ${gen}/platform/Made.h "#pragma once\n")
endfunction()

# The libraries as the configure step would list them: name, folder, files, reach, links.
set(LIBRARIES
    "kelvane_platform|platform|platform/Base.cpp,@gen/platform/Made.h||"
    "kelvane_gif|gif|gif/Image.cpp|kelvane_platform|"
    "kelvane_media|media|media/Film.cpp|kelvane_platform|PkgConfig::FFMPEG"
    "kelvane_player|player|player/Player.cpp|kelvane_gif,kelvane_platform|Threads::Threads"
    "kelvane_player_widget|player|player/Widget.cpp|kelvane_player,kelvane_gif,kelvane_platform|Qt6::Widgets"
    "kelvane_road|app|app/road/Road.cpp|kelvane_gif,kelvane_media,kelvane_platform|PkgConfig::FFMPEG"
    "kelvane_gui|app|app/gui/Window.cpp|kelvane_road,kelvane_player_widget,kelvane_player,kelvane_gif,kelvane_media,kelvane_platform|Qt6::Widgets,PkgConfig::FFMPEG")

# extra_reach / extra_links: "target|item" added to that library's link line.
function(write_manifest out extra_reach extra_links)
  kelvane_layer_rules("${src}" "${gen}" text)
  set(names "")
  set(libraries ${LIBRARIES})
  if(EXISTS ${src}/codec/Codec.cpp)
    list(APPEND libraries "kelvane_codec|codec|codec/Codec.cpp|kelvane_platform|")
  endif()
  foreach(entry ${libraries})
    unpack("${entry}" name folder files reach links)
    string(REPLACE "," ";" files "${files}")
    list(TRANSFORM files PREPEND "${src}/")
    list(TRANSFORM files REPLACE "^${src}/@gen/" "${gen}/")
    string(REPLACE "," ";" reach "${reach}")
    string(REPLACE "," ";" links "${links}")
    if(extra_reach MATCHES "^${name}[|](.*)")
      list(APPEND reach ${CMAKE_MATCH_1})
    endif()
    if(extra_links MATCHES "^${name}[|](.*)")
      list(APPEND links ${CMAKE_MATCH_1})
    endif()
    list(APPEND names ${name})
    string(APPEND text "set(LAYER_${name}_FOLDER \"${folder}\")\n")
    string(APPEND text "set(LAYER_${name}_FILES \"${files}\")\n")
    string(APPEND text "set(LAYER_${name}_REACH \"${reach}\")\n")
    string(APPEND text "set(LAYER_${name}_LINKS \"${links}\")\n")
  endforeach()
  string(APPEND text "set(LAYER_TARGETS \"${names}\")\n")
  file(WRITE ${out} "${text}")
endfunction()

# Each case: what | the file a line is added to | the line | or an entry added to a link line
# (reach:library=target, links:library=outside library) | what the check must say, or "pass".
set(CASES
    "clean||||pass"
    "gif source includes the road|gif/Image.cpp|#include \"app/road/Road.h\"||gif/Image.cpp \\(kelvane_gif\\) includes \"app/road/Road.h\" of kelvane_road"
    "gif header includes media|gif/Image.h|#include \"media/Film.h\"||gif/Image.h \\(kelvane_gif\\) includes \"media/Film.h\" of kelvane_media"
    "header without a source of its own|gif/Types.h|#include \"player/Player.h\"||gif/Types.h \\(kelvane_gif\\) includes \"player/Player.h\""
    "include relative to the file|gif/Image.cpp|#include \"../app/road/Road.h\"||includes \"../app/road/Road.h\" of kelvane_road"
    "player includes its widget|player/Player.cpp|#include \"player/Widget.h\"||player/Player.cpp \\(kelvane_player\\) includes \"player/Widget.h\" of kelvane_player_widget"
    "platform includes Qt|platform/Base.h|#include <QString>||platform/Base.h \\(kelvane_platform\\) includes <QString>, but kelvane_platform does not link Qt"
    "road includes FFmpeg|app/road/Road.cpp|#include <libavcodec/avcodec.h>||only media/ uses FFmpeg"
    "road includes giflib|app/road/Road.cpp|#include <gif_lib.h>||includes <gif_lib.h>, but kelvane_road does not link giflib"
    "platform includes a test helper|platform/Base.cpp|#include \"tests/Helper.h\"||which is tests/Helper.h, a file of no library"
    "gif links the road|||reach:kelvane_gif=kelvane_road|kelvane_gif \\(gif/\\) links kelvane_road \\(app/\\), above its layer"
    "media links gif|||reach:kelvane_media=kelvane_gif|kelvane_media \\(media/\\) links kelvane_gif \\(gif/\\), above its layer"
    "player links Qt|||links:kelvane_player=Qt6::Core|kelvane_player \\(player/\\) links Qt6::Core: nothing below app/ uses Qt"
    "a library in a folder of no layer|codec/Codec.cpp|#include \"platform/Base.h\"||kelvane_codec is in codec/, which is no layer")

set(failures 0)
foreach(case ${CASES})
  unpack("${case}" what file line link expected)
  write_tree()
  if(file)
    file(APPEND ${src}/${file} "${line}\n")
  endif()
  set(extra_reach "")
  set(extra_links "")
  if(link MATCHES "^(reach|links):([^=]+)=(.*)")
    set(extra_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}|${CMAKE_MATCH_3}")
  endif()
  write_manifest(${WORK}/manifest.cmake "${extra_reach}" "${extra_links}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${WORK}/manifest.cmake -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(expected STREQUAL "pass")
    if(NOT status EQUAL 0 OR NOT said MATCHES "include only what their libraries link")
      message("FAIL ${what}: the clean tree did not pass:\n${said}")
      math(EXPR failures "${failures} + 1")
    else()
      message("ok   ${what}")
    endif()
  elseif(status EQUAL 0)
    message("FAIL ${what}: the check passed")
    math(EXPR failures "${failures} + 1")
  elseif(NOT said MATCHES "${expected}")
    message("FAIL ${what}: the check did not say \"${expected}\":\n${said}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT said MATCHES "layering: 1 offence")
    message("FAIL ${what}: more than the planted fault was found:\n${said}")
    math(EXPR failures "${failures} + 1")
  else()
    message("ok   ${what}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the layering check failed")
endif()
