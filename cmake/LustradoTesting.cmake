# GoogleTest: Debian's library natively; for the cross build, compiled from the
# sources Debian's googletest package ships.
if(CMAKE_CROSSCOMPILING)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(LUSTRADO_GTEST_LIBS GTest::gtest GTest::gmock)
  set(LUSTRADO_GTEST_MAIN GTest::gtest_main)
else()
  find_package(GTest REQUIRED)
  set(LUSTRADO_GTEST_LIBS GTest::gtest GTest::gmock)
  set(LUSTRADO_GTEST_MAIN GTest::gtest_main)
endif()

# Where tests find their fixtures (photographs and small files), as a path the
# test program can open both natively and under Wine (Z: maps the Unix root).
set(LUSTRADO_TEST_DATA "${CMAKE_SOURCE_DIR}/tests/data")

# One test program per folder; CTest runs each program once (one Wine start per
# program, not per test case).
function(lustrado_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE lustrado_core ${LUSTRADO_GTEST_LIBS} ${LUSTRADO_GTEST_MAIN})
  target_compile_definitions(${name} PRIVATE LUSTRADO_TEST_DATA="${LUSTRADO_TEST_DATA}")
  lustrado_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
