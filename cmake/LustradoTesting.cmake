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

# Under Wine every test program needs the build tree's prefix, created once by
# a fixture before any of them starts: two programs creating it at once race.
# A 32-bit build gets a 32-bit prefix and a 64-bit build a 64-bit one
# (wine-run.sh reads which from wine-arch).
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(WRITE ${CMAKE_BINARY_DIR}/wine-arch "win64\n")
  else()
    file(WRITE ${CMAKE_BINARY_DIR}/wine-arch "win32\n")
  endif()
  add_test(NAME wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh --init ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600)
endif()

# Test programs that write WIN.INI's intl values (or their posix stand-in)
# share machine-wide state: they hold this lock so that one program's clean-up
# never lands between another's write and read.
set(LUSTRADO_LOCALE_LOCK locale_settings)

# One test program per folder; CTest runs each program once (one Wine start per
# program, not per test case).
function(lustrado_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE lustrado_core ${LUSTRADO_GTEST_LIBS} ${LUSTRADO_GTEST_MAIN})
  target_compile_definitions(${name} PRIVATE LUSTRADO_TEST_DATA="${LUSTRADO_TEST_DATA}")
  lustrado_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()
