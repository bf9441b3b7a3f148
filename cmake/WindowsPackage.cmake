# cmake --build --preset win32 --target windows_package (or win64): the zip
# and the installer in dist/ (scripts/package-windows.sh). The target builds
# this tree's module; the script builds the other Windows preset.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(package_preset win64)
  else()
    set(package_preset win32)
  endif()
  # The script finds the modules in the presets' trees.
  if(CMAKE_BINARY_DIR STREQUAL "${CMAKE_SOURCE_DIR}/build/${package_preset}")
    add_custom_target(windows_package
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-windows.sh --built ${package_preset}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      DEPENDS lustrado_module
      USES_TERMINAL
      COMMENT "Making the Windows zip and installer in dist/")
  endif()
endif()
