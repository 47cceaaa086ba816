# The bridge alone with its tests: what the Windows cross-build makes and Wine
# runs. Nothing here needs Qt, FFmpeg or the simulators.
find_package(Threads REQUIRED)
add_subdirectory(vendor_api)
add_subdirectory(bridge)
if(KALVOR_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/unit/bridge)
  if(WIN32)
    add_subdirectory(tests/win32)
  endif()
endif()
