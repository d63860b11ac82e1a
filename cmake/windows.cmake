# The Windows build's libraries. Debian ships none of them for Windows:
# Asio, nlohmann-json, fmt and spdlog are used header-only from Debian's own
# headers; GoogleTest is built from Debian's sources; libcurl (its URL
# parser) comes from scripts/win-deps, and the Brotli decoder is built here
# from the sources that script unpacks.
set(ORVANTA_WIN_DEPS "${PROJECT_SOURCE_DIR}/build-win-deps" CACHE PATH "The folder scripts/win-deps filled")

# Only the header-only libraries' folders of /usr/include, so that no Linux
# header can stand in for a missing Windows one.
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(entry asio asio.hpp nlohmann fmt spdlog)
  if(NOT EXISTS ${host_headers}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${host_headers}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${host_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)

enable_language(RC)

# Asio on Windows: Windows 10 calls, and no <windows.h> macros for min/max.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

find_package(CURL CONFIG REQUIRED PATHS ${ORVANTA_WIN_DEPS}/prefix NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

file(GLOB brotli_dirs LIST_DIRECTORIES true ${ORVANTA_WIN_DEPS}/src/brotli-*)
list(GET brotli_dirs 0 brotli_dir)
file(GLOB brotli_sources ${brotli_dir}/c/common/*.c ${brotli_dir}/c/dec/*.c)
add_library(brotli_decoder STATIC ${brotli_sources})
target_include_directories(brotli_decoder SYSTEM PUBLIC ${brotli_dir}/c/include)
target_compile_options(brotli_decoder PRIVATE -w)
add_library(PkgConfig::BROTLI ALIAS brotli_decoder)

# The icon tool runs on the build machine: built with the host's compiler
# when the build is configured.
find_program(HOST_CXX NAMES c++ g++ REQUIRED)
set(host_icon_gen ${PROJECT_BINARY_DIR}/host/icon-gen)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/host)
execute_process(
  COMMAND ${HOST_CXX} -std=c++20 -O2 -o ${host_icon_gen} ${PROJECT_SOURCE_DIR}/tools/icon-gen/main.cpp -lz
  RESULT_VARIABLE icon_gen_built)
if(NOT icon_gen_built EQUAL 0)
  message(FATAL_ERROR "cannot build the icon tool for the build machine")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tools/icon-gen/main.cpp)
add_executable(icon-gen IMPORTED)
set_target_properties(icon-gen PROPERTIES IMPORTED_LOCATION ${host_icon_gen})

# The WebView2 SDK (headers and the loader DLL): the version that
# tools/webview2-sdk pins, as scripts/win-deps restored it, or an unpacked
# package named here. Without it the Windows program is not built.
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj webview2_pin REGEX "Microsoft.Web.WebView2")
string(REGEX REPLACE ".*Version=\"([^\"]*)\".*" "\\1" ORVANTA_WEBVIEW2_VERSION "${webview2_pin}")
set(ORVANTA_WEBVIEW2_SDK "${ORVANTA_WIN_DEPS}/nuget/microsoft.web.webview2/${ORVANTA_WEBVIEW2_VERSION}"
    CACHE PATH "An unpacked Microsoft.Web.WebView2 package")
if(EXISTS ${ORVANTA_WEBVIEW2_SDK}/build/native/include/WebView2.h
   AND EXISTS ${ORVANTA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
  set(ORVANTA_HAVE_WEBVIEW2 ON)
  set(ORVANTA_WEBVIEW2_LOADER ${ORVANTA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
  add_library(webview2_sdk INTERFACE IMPORTED)
  # The SDK's header wants the Windows SDK's EventToken.h, which mingw-w64 lacks.
  target_include_directories(webview2_sdk SYSTEM INTERFACE ${ORVANTA_WEBVIEW2_SDK}/build/native/include
    ${PROJECT_SOURCE_DIR}/src/platform/win32/webview2-shim)
else()
  set(ORVANTA_HAVE_WEBVIEW2 OFF)
  message(STATUS "No WebView2 SDK at ${ORVANTA_WEBVIEW2_SDK}: the Windows program is not built")
endif()
