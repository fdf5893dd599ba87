# Resources of the Windows programs.

# tellwick_add_message_table(TARGET IDENTITY TABLE_SOURCE): links the event message table of
# TABLE_SOURCE (a program's resources/event_messages.cpp, whose ProgramIdentity is IDENTITY)
# into TARGET as its message-table resource 1, in English and Russian. The texts are written
# once, in that file: a small tool built for this machine writes them as message-compiler
# source, windmc compiles that, windres links it in.
find_program(TELLWICK_HOST_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
function(tellwick_add_message_table target identity table_source)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages)
    set(tool_source ${PROJECT_SOURCE_DIR}/cmake/make_message_table.cpp)
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(
        OUTPUT ${dir}/messages.rc ${dir}/messages.h
        COMMAND ${TELLWICK_HOST_CXX} -std=c++20 -I${PROJECT_SOURCE_DIR}
                -DTELLWICK_MESSAGE_TABLE=${identity} ${tool_source} ${table_source}
                -o ${dir}/make_message_table
        COMMAND ${dir}/make_message_table ${dir}/messages.mc
        COMMAND ${CMAKE_MC_COMPILER} -U -C 65001 -h ${dir} -r ${dir} ${dir}/messages.mc
        DEPENDS ${tool_source} ${table_source} ${PROJECT_SOURCE_DIR}/common/diagnostics.h
                ${PROJECT_SOURCE_DIR}/common/platform/event_log.h
                ${PROJECT_SOURCE_DIR}/common/events.h
        WORKING_DIRECTORY ${dir}
        COMMENT "Message table of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${dir}/messages.rc)
    # windres looks for the compiled tables beside the script.
    set_source_files_properties(${dir}/messages.rc PROPERTIES INCLUDE_DIRECTORIES ${dir})
endfunction()
