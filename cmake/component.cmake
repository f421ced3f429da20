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

# corbelix_check_layers(COMPONENTS...)
# The components are given lowest first. Fails the configuration when a
# component links one listed after it, and adds the target check_layers to
# every build: scripts/check-layers fails it when a file of src/ includes a
# component above its own, or when the components include each other in a
# cycle.
function(corbelix_check_layers)
  set(place 0)
  foreach(component IN LISTS ARGN)
    get_filename_component(name ${component} NAME)
    set(place_${name} ${place})
    math(EXPR place "${place} + 1")
  endforeach()
  foreach(component IN LISTS ARGN)
    get_filename_component(name ${component} NAME)
    set(target corbelix_${name})
    if(name STREQUAL "main")
      set(target corbelix)
    endif()
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    string(REGEX MATCHALL "corbelix_[A-Za-z0-9]+" deps "${links}")
    foreach(dep IN LISTS deps)
      string(REGEX REPLACE "^corbelix_" "" dep_name ${dep})
      if(DEFINED place_${dep_name} AND place_${dep_name} GREATER place_${name})
        message(FATAL_ERROR "${target} links ${dep}, which sits above it in the components of src/CMakeLists.txt")
      endif()
    endforeach()
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cc)
  set(stamp ${CMAKE_BINARY_DIR}/check-layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-layers ${PROJECT_SOURCE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/scripts/check-layers ${PROJECT_SOURCE_DIR}/src/CMakeLists.txt
    COMMENT "Checking the include layers of src/"
    VERBATIM)
  add_custom_target(check_layers ALL DEPENDS ${stamp})
  if(TARGET corbelix)
    add_dependencies(corbelix check_layers)
  endif()
endfunction()
