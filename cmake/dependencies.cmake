# The C++ libraries: from the system's packages, or from vcpkg on Windows.

find_package(Threads REQUIRED)

# A cross-build cannot search /usr/include, which also holds the C library of the building machine.
# It sees a header-only library through a folder that links to that library alone.
function(kivrel_borrow_headers target name)
    set(folder ${PROJECT_BINARY_DIR}/borrowed)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK /usr/include/${name} ${folder}/${name} SYMBOLIC)
    add_library(${target} INTERFACE IMPORTED)
    target_include_directories(${target} INTERFACE ${folder})
endfunction()

if(CMAKE_CROSSCOMPILING)
    kivrel_borrow_headers(fmt::fmt-header-only fmt)
    target_compile_definitions(fmt::fmt-header-only INTERFACE FMT_HEADER_ONLY)
    kivrel_borrow_headers(kivrel::rapidjson rapidjson)
else()
    find_package(fmt 9 REQUIRED)
    # Its package file differs from one distribution to the next.
    find_path(RAPIDJSON_HEADERS rapidjson/reader.h REQUIRED)
    add_library(kivrel::rapidjson INTERFACE IMPORTED)
    target_include_directories(kivrel::rapidjson INTERFACE ${RAPIDJSON_HEADERS})
endif()

# Debian has no Expat for MinGW, so the cross-build leaves out the preset exchange, which is plain C++ alone.
if(MSVC)
    # vcpkg's own package file tells its users when Expat is linked statically, which its header must know.
    find_package(expat CONFIG REQUIRED)
    add_library(EXPAT::EXPAT ALIAS expat::expat)
elseif(NOT CMAKE_CROSSCOMPILING)
    find_package(EXPAT REQUIRED)
endif()

if(WIN32)
    set(KIVREL_CRYPTO bcrypt)
else()
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    set(KIVREL_CRYPTO OpenSSL::Crypto)
endif()

if(KIVREL_TESTS AND CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF)
    add_subdirectory(/usr/src/googletest googletest EXCLUDE_FROM_ALL SYSTEM)
elseif(KIVREL_TESTS)
    find_package(GTest CONFIG REQUIRED)
endif()
