# nlohmann-json for the tools and the tests. On Linux it is Debian's CMake
# package. A Windows cross build cannot use that package: it names the
# Linux include directory, whose C library headers would then shadow the
# cross compiler's. The library is headers only, so the cross build copies
# just its own headers into the build tree and uses them from there.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED)
  return()
endif()
find_path(ZIBREL_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
set(json_headers ${CMAKE_BINARY_DIR}/json-headers)
file(COPY ${ZIBREL_JSON_INCLUDE}/nlohmann DESTINATION ${json_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${json_headers})
