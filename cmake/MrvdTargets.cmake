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
  add_library(mrvd_${name} STATIC ${sources})
  target_include_directories(mrvd_${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(mrvd_${name} PUBLIC ${ARG_DEPS} mrvd::build_flags PRIVATE ${ARG_PRIVATE_DEPS} mrvd::warnings)
  add_library(mrvd::${name} ALIAS mrvd_${name})
  if(MRVD_BUILD_TESTS)
    mrvd_tests(${name} mrvd::${name})
  endif()
endfunction()

# The test properties that a list of labels gives, as text for a script:
# the labels, and a lock that keeps bigmem tests from running side by side.
function(mrvd_label_properties out labels)
  set(props "LABELS [==[${labels}]==]")
  if("bigmem" IN_LIST labels)
    string(APPEND props " RESOURCE_LOCK bigmem")
  endif()
  # Building real KawPow datasets on pocl's processor device takes minutes.
  if("gpu" IN_LIST labels AND "slow" IN_LIST labels)
    string(APPEND props " TIMEOUT 1800")
  endif()
  set(${out} "${props}" PARENT_SCOPE)
endfunction()

# mrvd_tests(PREFIX <libs...>)
#   One GoogleTest program per tests/*.cpp, named PREFIX_<file>. A file may
#   carry a line "// ctest-labels: a b" whose labels are added to its tests,
#   and lines "// ctest-labels(Suite.Name): c d" that give one test its own
#   labels in place of the file's; every test also carries the label PREFIX.
#   Labels in use: vectors (reads tests/vectors), slow (left out of the
#   sanitizer runs), bigmem (needs gigabytes; never run in parallel), tsan
#   (also run under ThreadSanitizer), functional (runs the built program), gpu
#   (OpenCL on pocl's processor device, some through the test driver in
#   tests/fake_gpu_icd). A file with the label "posix" tests POSIX facilities
#   only and is left out of the Windows build, as are the gpu files (pocl is a
#   Linux driver); tests/windows/ holds the Windows build's own test files (see
#   mrvd_platform_sources). Functional tests are left out of the Windows build
#   too, but for those in tests/windows/: the Linux build's run the Windows
#   program under Wine (scripts/test-windows.sh).
function(mrvd_tests prefix)
  mrvd_platform_sources(tests "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  foreach(test_src IN LISTS tests)
    get_filename_component(test_dir "${test_src}" DIRECTORY)
    if(WIN32 AND NOT test_dir STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows")
      file(STRINGS "${test_src}" posix_only REGEX "^// ctest-labels:.*[ ](posix|functional|gpu)( |$)")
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
    file(STRINGS "${test_src}" own_label_lines REGEX "^// ctest-labels\\([A-Za-z0-9_./]+\\):")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${test_src}")
    # Listing a program's tests under Wine can take seconds while it starts.
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      TEST_LIST ${target}_TESTS
      PROPERTIES TIMEOUT 600)
    # gtest_discover_tests flattens list-valued properties, so labels are set
    # by a script of our own that runs after the discovered tests are added.
    # ctest adds labels and never removes one, so a test with labels of its
    # own is left out of the file's. The script runs without the project's
    # policies, so no IN_LIST.
    mrvd_label_properties(props "${labels}")
    set(script "if(${target}_TESTS)\n  set(file_tests \${${target}_TESTS})\n")
    set(own_script "")
    foreach(line IN LISTS own_label_lines)
      string(REGEX REPLACE "^// ctest-labels\\(([A-Za-z0-9_./]+)\\):.*" "\\1" name "${line}")
      string(REGEX REPLACE "^// ctest-labels\\([A-Za-z0-9_./]+\\):[ ]*" "" own "${line}")
      string(REPLACE " " ";" own "${own}")
      mrvd_label_properties(own_props "${prefix};${own}")
      string(APPEND script "  list(REMOVE_ITEM file_tests [==[${name}]==])\n")
      string(APPEND own_script "  list(FIND ${target}_TESTS [==[${name}]==] at)\n"
        "  if(NOT at EQUAL -1)\n    set_tests_properties([==[${name}]==] PROPERTIES ${own_props})\n  endif()\n")
    endforeach()
    string(APPEND script "  if(file_tests)\n    set_tests_properties(\${file_tests} PROPERTIES ${props})\n  endif()\n"
      "${own_script}endif()\n")
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${labels_file}" "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endforeach()
endfunction()
