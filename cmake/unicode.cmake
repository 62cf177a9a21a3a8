# Case folding and blanks must be the host's, so their tables come from the building machine's CPython.

find_package(Python 3.13 EXACT REQUIRED COMPONENTS Interpreter)

function(kivrel_unicode_tables target)
    set(folder ${PROJECT_BINARY_DIR}/generated)
    set(script ${PROJECT_SOURCE_DIR}/cmake/unicode_tables.py)
    file(MAKE_DIRECTORY ${folder})
    add_custom_command(OUTPUT ${folder}/unicode_tables.inc
        COMMAND ${Python_EXECUTABLE} ${script} ${folder}/unicode_tables.inc
        DEPENDS ${script} VERBATIM)
    target_sources(${target} PRIVATE ${folder}/unicode_tables.inc)
    target_include_directories(${target} PRIVATE ${folder})
endfunction()
