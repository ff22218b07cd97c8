# Shared build helpers.
#
# velmora_library(NAME [DEPS ...] [EXCLUDE file ...]) builds one static
# library from every .cpp file below the current folder except those under
# tests/ and the files named in EXCLUDE, and exposes the project root as the
# include path (headers are included as "folder/file.h").
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/platform_mac/")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# velmora_tests(LIB [DEPS ...]) builds one test program per tests/*_test.cpp
# file of the current folder, linked with LIB and GoogleTest, and registers it
# with CTest. Files under tests/support/ (helpers shared by the tests of this
# folder) are compiled once and linked into every test program.
function(velmora_tests lib)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  # The shared helpers are compiled once into a library of their own; each
  # test program links only the parts it uses.
  set(support_lib "")
  if(support)
    set(support_lib ${lib}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock)
    target_include_directories(${support_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_compile_definitions(${support_lib} PUBLIC
      VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${lib}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${support_lib} ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
      VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # Death tests re-run the program for the dying statement instead of
    # forking it: a fork taken while another thread (an index's workers)
    # holds a lock can leave the child waiting for it forever.
    add_test(NAME ${target} COMMAND ${target} --gtest_death_test_style=threadsafe)
  endforeach()
endfunction()

# velmora_dependency(NAME SHARED items... STATIC archives...) makes the
# interface library NAME, which links the SHARED items, or, for a program
# whose property VELMORA_STATIC_DEPS is true, the STATIC archives (file
# names, found in the system's library folders) in their place.
function(velmora_dependency name)
  cmake_parse_arguments(ARG "" "" "SHARED;STATIC" ${ARGN})
  set(archives "")
  foreach(archive ${ARG_STATIC})
    string(MAKE_C_IDENTIFIER "VELMORA_STATIC_${archive}" variable)
    find_library(${variable} NAMES ${archive} REQUIRED)
    list(APPEND archives ${${variable}})
  endforeach()
  set(static "$<BOOL:$<TARGET_PROPERTY:VELMORA_STATIC_DEPS>>")
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<${static}:${archives}>" "$<$<NOT:${static}>:${ARG_SHARED}>")
endfunction()
