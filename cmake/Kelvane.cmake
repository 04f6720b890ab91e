# kelvane_library(NAME folder-name DEPS ...): one static library per folder, made of the
# folder's .cpp files. The DEPS list is the only way a layer may reach another.
function(kelvane_library name)
  cmake_parse_arguments(K "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT K_SOURCES)
    file(GLOB K_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(K_SOURCES)
    add_library(${name} STATIC ${K_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${K_DEPS})
  else()
    # A layer that has no sources yet still takes part in the link lines.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${K_DEPS})
  endif()
endfunction()

# kelvane_test(NAME folder DEPS ...): one GoogleTest executable per folder of tests/.
function(kelvane_test name folder)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  file(GLOB K_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT K_SOURCES)
    return()
  endif()
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KELVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    KELVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
