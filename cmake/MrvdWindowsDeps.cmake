# The Windows build uses fmt, nlohmann-json and toml++ header-only, from the
# copies of the Debian headers in the dependency prefix (MRVD_WINDOWS_PREFIX).
find_path(MRVD_HEADER_LIBS_DIR nlohmann/json.hpp REQUIRED)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${MRVD_HEADER_LIBS_DIR}"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${MRVD_HEADER_LIBS_DIR}")
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${MRVD_HEADER_LIBS_DIR}"
  INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)

# Windows 10's API level: LOAD_LIBRARY_SEARCH_*, GetLogicalProcessorInformationEx
# and the console's virtual-terminal mode; UTF-16 entry points throughout.
target_compile_definitions(mrvd_build_flags INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
