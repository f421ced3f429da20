# corbelix_component(NAME SOURCES... [DEPS targets...])
# One static library per component, named corbelix_<NAME>, with src/ as its include root.
function(corbelix_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(corbelix_${name} STATIC ${ARG_SOURCES})
  target_include_directories(corbelix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corbelix_${name} PUBLIC ${ARG_DEPS})
endfunction()

# corbelix_test(NAME SOURCES... [DEPS targets...] [LABELS ...])
# A GoogleTest binary; every test in it is registered with CTest.
function(corbelix_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} corbelix_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
