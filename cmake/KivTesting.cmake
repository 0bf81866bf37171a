# One place that turns a test source list into a registered GoogleTest program,
# so every suite is built and discovered the same way.
#
#   kiv_add_test(NAME <target> SOURCES <files...> [LIBS <libs...>])
function(kiv_add_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "kiv_add_test needs NAME and SOURCES")
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Tests take the reentrant engine lock several times in one body and hand
  # holds between helpers on purpose; the analysis checks the engine itself.
  target_compile_options(${ARG_NAME} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wno-thread-safety-analysis>)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests
    PROPERTIES ENVIRONMENT "KIV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
    DISCOVERY_TIMEOUT 60)
endfunction()
