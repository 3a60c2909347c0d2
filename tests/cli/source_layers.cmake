# Each floor includes only the floors below it: shared/ nothing of the
# platform, the programs or the windows; platform/ nothing of the programs
# or the windows; a program's core/ and the command-line tool no window
# (frm* headers, widgets/). Fails naming every include that reaches up.
#   cmake -DTOP=<source folder> -P source_layers.cmake

set(floors
    "shared|#include \"(platform|widgets|cli|studio|jukebox|grab|splitter|guide)/"
    "platform|#include \"(widgets|cli|studio|jukebox|grab|splitter|guide)/"
    "studio/core|#include \"(widgets/|cli/|[a-z]+/frm)"
    "jukebox/core|#include \"(widgets/|cli/|[a-z]+/frm)"
    "grab/core|#include \"(widgets/|cli/|[a-z]+/frm)"
    "splitter/core|#include \"(widgets/|cli/|[a-z]+/frm)"
    "cli|#include \"(widgets/|[a-z]+/frm)")
set(found "")
foreach(floor IN LISTS floors)
    string(REPLACE "|" ";" parts "${floor}")
    list(GET parts 0 folder)
    list(SUBLIST parts 1 -1 rest)
    string(REPLACE ";" "|" pattern "${rest}")
    file(GLOB_RECURSE sources "${TOP}/${folder}/*.h" "${TOP}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include" "#include" line "${line}")
            if(line MATCHES "${pattern}")
                file(RELATIVE_PATH where "${TOP}" "${source}")
                string(APPEND found "\n  ${where}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "includes that reach up a floor:${found}")
endif()
