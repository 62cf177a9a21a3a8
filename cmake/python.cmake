# The interpreter, nanobind, and how one source under app/ becomes an extension module.

find_package(Python 3.13 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
execute_process(COMMAND ${Python_EXECUTABLE} -m nanobind --cmake_dir
    OUTPUT_VARIABLE nanobind_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
find_package(nanobind 3 CONFIG REQUIRED)
nanobind_build_library(nanobind-static AS_SYSINCLUDE)

set(KIVREL_STAGE ${PROJECT_SOURCE_DIR}/build/stage CACHE PATH "The folder in whose app/ the modules land")

add_custom_target(modules)

function(kivrel_module source)
    cmake_path(GET source STEM name)
    nanobind_add_module(${name} NB_STATIC NB_SUPPRESS_WARNINGS NOMINSIZE NB_DOMAIN kivrel ${source})
    target_link_libraries(${name} PRIVATE kivrel_python kivrel_warnings)
    add_dependencies(modules ${name})
    # The generator expression keeps multi-configuration generators from adding a folder of their own.
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY $<1:${KIVREL_STAGE}/app>)
    if(NOT WIN32)
        target_link_options(${name} PRIVATE LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map)
    endif()
    # Into the host's own folder, beside its Python files, as `app.<module>`; the libraries stay linked inside.
    install(TARGETS ${name} LIBRARY DESTINATION app)
endfunction()
