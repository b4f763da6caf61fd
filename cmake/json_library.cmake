# nlohmann's JSON library (header-only; Debian's nlohmann-json3-dev), with which the program
# writes its trace and history and reads the history back, and the replay and the tests read
# traces: the target pavo7_json.
#
# The Windows build finds no package of the build machine (its find root is the mingw-w64
# sysroot): the library's headers are copied into a folder of this build alone, never adding the
# build machine's /usr/include to a cross build.
add_library(pavo7_json INTERFACE)
if(WIN32)
  find_path(PAVO7_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT PAVO7_NLOHMANN_JSON_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp is not in /usr/include: install nlohmann-json3-dev (bash scripts/setup.sh demo)")
  endif()
  set(json_include ${CMAKE_BINARY_DIR}/json-include)
  file(COPY ${PAVO7_NLOHMANN_JSON_DIR}/nlohmann DESTINATION ${json_include})
  target_include_directories(pavo7_json SYSTEM INTERFACE ${json_include})
else()
  find_package(nlohmann_json 3.11 QUIET)
  if(NOT nlohmann_json_FOUND)
    message(FATAL_ERROR "nlohmann's JSON library (3.11 or later) is missing: install nlohmann-json3-dev (bash scripts/setup.sh demo)")
  endif()
  target_link_libraries(pavo7_json INTERFACE nlohmann_json::nlohmann_json)
endif()
