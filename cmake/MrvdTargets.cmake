# mrvd_platform_sources(OUT DIR)
#   The *.cpp of DIR. In the Windows build a file of DIR/windows/ takes the
#   place of its namesake in DIR, and DIR/windows/ may add files of its own.
function(mrvd_platform_sources out dir)
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(WIN32)
    file(GLOB windows_sources CONFIGURE_DEPENDS "${dir}/windows/*.cpp")
    foreach(w IN LISTS windows_sources)
      get_filename_component(name "${w}" NAME)
      list(REMOVE_ITEM sources "${dir}/${name}")
    endforeach()
    list(APPEND sources ${windows_sources})
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# mrvd_library(NAME DEPS <targets...>)
#   Builds libs/NAME from src/*.cpp with public headers in include/ as the
#   target mrvd_NAME (alias mrvd::NAME), and one test program per tests/*.cpp.
function(mrvd_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  mrvd_platform_sources(sources "${CMAKE_CURRENT_SOURCE_DIR}/src")
  if(sources)
    add_library(mrvd_${name} STATIC ${sources})
    target_include_directories(mrvd_${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(mrvd_${name} PUBLIC ${ARG_DEPS} mrvd::build_flags PRIVATE ${ARG_PRIVATE_DEPS} mrvd::warnings)
  else()
    add_library(mrvd_${name} INTERFACE)
    target_include_directories(mrvd_${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(mrvd_${name} INTERFACE ${ARG_DEPS} mrvd::build_flags)
  endif()
  add_library(mrvd::${name} ALIAS mrvd_${name})
  if(MRVD_BUILD_TESTS)
    mrvd_tests(${name} mrvd::${name})
  endif()
endfunction()

# mrvd_tests(PREFIX <libs...>)
#   One GoogleTest program per tests/*.cpp, named PREFIX_<file>. A file may
#   carry a line "// ctest-labels: a b" whose labels are added to its tests;
#   every test also carries the label PREFIX. Labels in use: vectors (reads
#   ../shared/vectors), slow (left out of the sanitizer runs), bigmem (needs
#   gigabytes; never run in parallel), tsan (also run under ThreadSanitizer),
#   functional (runs the built program). A file with the label "posix" tests
#   POSIX facilities only and is left out of the Windows build; tests/windows/
#   holds the Windows build's own test files (see mrvd_platform_sources).
#   Functional tests are left out of the Windows build too: the Linux build's
#   run the Windows program under Wine (scripts/test-windows.sh).
function(mrvd_tests prefix)
  mrvd_platform_sources(tests "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  foreach(test_src IN LISTS tests)
    if(WIN32)
      file(STRINGS "${test_src}" posix_only REGEX "^// ctest-labels:.*[ ](posix|functional)( |$)")
      if(posix_only)
        continue()
      endif()
    endif()
    get_filename_component(stem "${test_src}" NAME_WE)
    set(target "${prefix}_${stem}")
    add_executable(${target} "${test_src}")
    if(TARGET mrvd-miner)
      add_dependencies(${target} mrvd-miner)
    endif()
    target_link_libraries(${target} PRIVATE ${ARGN} mrvd::testing GTest::gtest GTest::gmock GTest::gtest_main mrvd::warnings)
    if(WIN32)
      target_compile_options(${target} PRIVATE -include "${PROJECT_SOURCE_DIR}/tests/include/mrvd/testing/posix_compat.hpp")
      # The Windows build of the curl tool, built with the dependencies.
      target_compile_definitions(${target} PRIVATE MRVD_CURL_PROGRAM="${MRVD_WINDOWS_PREFIX}/bin/curl.exe")
    endif()
    set(labels "${prefix}")
    file(STRINGS "${test_src}" label_lines REGEX "^// ctest-labels:")
    foreach(line IN LISTS label_lines)
      string(REGEX REPLACE "^// ctest-labels:[ ]*" "" extra "${line}")
      string(REPLACE " " ";" extra "${extra}")
      list(APPEND labels ${extra})
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${test_src}")
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      TEST_LIST ${target}_TESTS
      PROPERTIES TIMEOUT 600)
    # gtest_discover_tests flattens list-valued properties, so labels are set
    # by a script of our own that runs after the discovered tests are added.
    # Tests labelled bigmem (a 2 GB RandomX dataset, say) never run side by side.
    set(props "LABELS [==[${labels}]==]")
    if("bigmem" IN_LIST labels)
      string(APPEND props " RESOURCE_LOCK bigmem")
    endif()
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${labels_file}"
      "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ${props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endforeach()
endfunction()
