set(CMAKE_CXX_EXTENSIONS OFF)
find_package(Threads REQUIRED)

if(WIN32)
    # The cross build for Windows (cmake/windows-toolchain.cmake): libsodium and PCRE2 come as
    # static libraries from the folder scripts/build-windows.sh builds them into; Asio is
    # header-only and taken from the build machine's own package.
    find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
    find_library(SODIUM_LIBRARY NAMES libsodium.a sodium REQUIRED)
    add_library(sodium INTERFACE)
    target_include_directories(sodium SYSTEM INTERFACE ${SODIUM_INCLUDE_DIR})
    target_link_libraries(sodium INTERFACE ${SODIUM_LIBRARY} advapi32)
    target_compile_definitions(sodium INTERFACE SODIUM_STATIC)

    find_path(PCRE2_INCLUDE_DIR pcre2.h REQUIRED)
    find_library(PCRE2_LIBRARY NAMES libpcre2-8.a pcre2-8 REQUIRED)
    add_library(pcre2 INTERFACE)
    target_include_directories(pcre2 SYSTEM INTERFACE ${PCRE2_INCLUDE_DIR})
    target_link_libraries(pcre2 INTERFACE ${PCRE2_LIBRARY})
    target_compile_definitions(pcre2 INTERFACE PCRE2_STATIC)

    # The cross compiler does not look into /usr/include: Asio gets a folder of its own.
    find_path(ASIO_HOST_INCLUDE_DIR asio.hpp PATHS /usr/include NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(ASIO_INCLUDE_DIR ${CMAKE_BINARY_DIR}/asio-include)
    file(MAKE_DIRECTORY ${ASIO_INCLUDE_DIR})
    file(CREATE_LINK ${ASIO_HOST_INCLUDE_DIR}/asio.hpp ${ASIO_INCLUDE_DIR}/asio.hpp SYMBOLIC)
    file(CREATE_LINK ${ASIO_HOST_INCLUDE_DIR}/asio ${ASIO_INCLUDE_DIR}/asio SYMBOLIC)
    add_library(asio INTERFACE)
    target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
    target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
    target_link_libraries(asio INTERFACE Threads::Threads ws2_32 mswsock)

    if(TELLWICK_BUILD_TESTS)
        find_package(GTest REQUIRED)
        include(GoogleTest)
    endif()
    return()
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)  # signatures and MACs
# The same names on every system.
add_library(pcre2 INTERFACE)
target_link_libraries(pcre2 INTERFACE PkgConfig::PCRE2)
add_library(sodium INTERFACE)
target_link_libraries(sodium INTERFACE PkgConfig::SODIUM)
find_package(EXPAT REQUIRED)
# The server's mailing record, and the streaming reader of the older mailings.jsonl.
find_package(SQLite3 REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

if(TELLWICK_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(TELLWICK_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
