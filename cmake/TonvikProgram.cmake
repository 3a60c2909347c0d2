# tonvik_program(<folder library> <program> [LIBS ...])
# Every source of the folder but main.cpp forms a library the tests link;
# the program itself is main.cpp. The target "programs" builds every program
# and nothing else (no tests, no benchmarks): what starting the suite needs.
function(tonvik_program library program)
    cmake_parse_arguments(ARG "" "OUTPUT_DIR" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
                                        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    add_library(${library} STATIC ${sources})
    target_include_directories(${library} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${library} PUBLIC tonvik_widgets tonvik_shared ${ARG_LIBS})
    add_executable(${program} main.cpp)
    target_link_libraries(${program} PRIVATE ${library})
    if(NOT TARGET programs)
        add_custom_target(programs)
    endif()
    add_dependencies(programs ${program})
    if(ARG_OUTPUT_DIR)
        set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
    endif()
endfunction()
