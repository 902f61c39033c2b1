# How a test is declared: one call beside the test says what it is built from,
# what it links and which CTest labels its cases carry. Nothing is read from the
# test's source.
#
#   veltrane_add_test(NAME test_x
#                     [SOURCES a.cpp ...]        default: NAME.cpp in the current folder
#                     [LABELS display audio ...] default: unit
#                     [LINKS target ...]         besides the shared test support
#                     [OUTPUT_DIRECTORY dir])    default: <build>/tests
#
# Labels: display needs an X server, audio the private PulseAudio server that
# scripts/test.sh starts (no two audio tests run at once: they record the one
# shared null sink), threads marks a test whose subject crosses threads, which
# the ThreadSanitizer stage builds and runs. `veltrane_threads_tests` builds
# exactly the tests labelled threads.
#
#   veltrane_add_script_test(NAME script_x [LABELS ...])   default label: script
#
# runs tests/NAME.sh with the source and build folders as its arguments.

find_package(GTest REQUIRED)
include(GoogleTest)

add_custom_target(veltrane_threads_tests)

# Where the tests find the build and the sources. The support library and every
# test are compiled with them, so that the tests can reuse its precompiled
# headers.
set(VELTRANE_TEST_DEFINITIONS
  VELTRANE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
  VELTRANE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VELTRANE_TEST_VIEWER="${PROJECT_BINARY_DIR}/bin/veltrane-view${VELTRANE_NAME_SUFFIX}")

function(veltrane_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;OUTPUT_DIRECTORY" "SOURCES;LABELS;LINKS")
  if(NOT arg_NAME OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veltrane_add_test(NAME name [SOURCES ...] [LABELS ...] [LINKS ...]): ${ARGV}")
  endif()
  set(name ${arg_NAME})
  # Declared, but not built in this tree (the Qt 6 build's list in tests/CMakeLists.txt).
  if(name IN_LIST VELTRANE_TESTS_LEFT_OUT)
    set_property(GLOBAL APPEND PROPERTY VELTRANE_DECLARED_TESTS ${name})
    return()
  endif()
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  endif()
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  if(NOT arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  endif()

  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  target_link_libraries(${name} PRIVATE veltrane_testsupport ${arg_LINKS})
  target_compile_definitions(${name} PRIVATE ${VELTRANE_TEST_DEFINITIONS})
  target_precompile_headers(${name} REUSE_FROM veltrane_testsupport)
  # Scenes with movies need the project's reader module, which osgDB loads at
  # run time: building a test builds the module too.
  if(TARGET osgdb_ffmpeg)
    add_dependencies(${name} osgdb_ffmpeg)
  endif()
  # The same for glTF models.
  if(TARGET osgdb_gltf)
    add_dependencies(${name} osgdb_gltf)
  endif()
  # Model files are read by the helper program beside the readers.
  if(TARGET veltrane-model-reader)
    add_dependencies(${name} veltrane-model-reader)
  endif()
  if("threads" IN_LIST arg_LABELS)
    add_dependencies(veltrane_threads_tests ${name})
  endif()

  set(properties TIMEOUT 300)
  if("audio" IN_LIST arg_LABELS)
    list(APPEND properties RESOURCE_LOCK veltrane_test_pulse_sink)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES ${properties})
  # The labels are set by a script that ctest runs after the discovery: through
  # gtest_discover_tests a list of labels would be flattened into separate
  # property arguments.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${arg_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  set_property(GLOBAL APPEND PROPERTY VELTRANE_DECLARED_TESTS ${name})
endfunction()

function(veltrane_add_script_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "LABELS")
  if(NOT arg_NAME OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veltrane_add_script_test(NAME name [LABELS ...]): ${ARGV}")
  endif()
  if(NOT arg_LABELS)
    set(arg_LABELS script)
  endif()
  add_test(NAME ${arg_NAME}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${arg_NAME}.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT 600)
  set_property(GLOBAL APPEND PROPERTY VELTRANE_DECLARED_TESTS ${arg_NAME})
endfunction()

# Fails the configuration when a file that looks like a test (`pattern`, a glob
# in the current folder) has no declaration, so that a new test cannot be left
# out of the run unnoticed.
function(veltrane_check_tests_declared pattern)
  get_property(declared GLOBAL PROPERTY VELTRANE_DECLARED_TESTS)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  foreach(file ${files})
    get_filename_component(name ${file} NAME_WE)
    if(NOT name IN_LIST declared)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown} is not declared: add veltrane_add_test(NAME ${name} LABELS ...) "
                          "(or veltrane_add_script_test) to ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
