# How every file is compiled.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_SCAN_FOR_MODULES OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

find_program(CCACHE ccache)
if(CCACHE AND NOT MSVC)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

# Fused multiply-adds stay off, so that a figure is the same on every processor and equals Python's. Visual Studio
# 2022's /fp:precise fuses only when /fp:contract is also given, so it needs no counterpart of -ffp-contract=off.
add_library(kivrel_warnings INTERFACE)
if(MSVC)
    # The sources are UTF-8, and the standard's rules hold rather than the compiler's older leniencies.
    add_compile_options(/utf-8 /permissive- /fp:precise /Zc:__cplusplus /bigobj)
    # Level 4 comes nearest to the set below (it has no counterpart of -Wold-style-cast); our own headers are
    # included in quotes, and those in angle brackets, the libraries' and the system's, stay quiet as GCC's do.
    target_compile_options(kivrel_warnings INTERFACE /W4 /WX /external:anglebrackets /external:W0)
else()
    add_compile_options(-ffp-contract=off -ffunction-sections -fdata-sections)
    target_compile_options(kivrel_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Werror
        -Wno-missing-field-initializers) # A designated initialiser leaves fields to their defaults on purpose.
endif()

# GCC 12 reports overlapping copies inside std::string that cannot happen (its bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(kivrel_warnings INTERFACE -Wno-restrict)
endif()

if(WIN32)
    add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE _WIN32_WINNT=0x0A00)
endif()

if(KIVREL_SANITIZE)
    add_compile_options(-fsanitize=${KIVREL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${KIVREL_SANITIZE})
endif()
