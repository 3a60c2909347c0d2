# The command-line tool stands beside the windows, on the programs' cores,
# the platform libraries and shared/ only. This script fails when the built
# tool needs Qt Widgets (directly or through any library it loads), or when
# it cannot run a command without a display.
#   cmake -DTOOL=<path of tonvik> -DWORK=<scratch folder> -P tool_layers.cmake

if(NOT TOOL OR NOT EXISTS "${TOOL}")
    message(FATAL_ERROR "no tool to check: '${TOOL}'")
endif()

# Every shared library the loader would bring in, transitively.
execute_process(COMMAND ldd "${TOOL}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE libs ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT libs MATCHES "libQt6Core")
    message(FATAL_ERROR "ldd could not list the tool's libraries (${rc}): ${err}${libs}")
endif()
if(libs MATCHES "libQt6Widgets")
    message(FATAL_ERROR "tonvik needs Qt Widgets, a window library got linked into it:\n${libs}")
endif()

# No display of any kind and no platform plugin named: the tool is started
# as on a server or over ssh.
set(headless env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

execute_process(COMMAND ${headless} "${TOOL}" --version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^tonvik [0-9]")
    message(FATAL_ERROR "tonvik --version without a display ended ${rc}: ${out}${err}")
endif()

# A command that runs a core's rule on a real file: a WAV made here becomes
# an MP3 through the converter's core.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/out")
execute_process(COMMAND sox -n -r 44100 -c 2 -b 16 "${WORK}/tone.wav" synth 0.2 sine 440
    RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sox could not make the test sound: ${err}")
endif()
execute_process(COMMAND ${headless} "${TOOL}" convert --out "${WORK}/out" "${WORK}/tone.wav"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/out/tone.mp3")
    message(FATAL_ERROR "tonvik convert without a display ended ${rc}: ${out}${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
