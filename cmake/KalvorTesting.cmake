# Leak reports of third-party libraries are dropped in sanitized runs.
set(KALVOR_LSAN_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")

# Suites labelled "unit" are also dependencies of the target unit_tests
# (tests/CMakeLists.txt), which the sanitizer runs build instead of everything.
function(kalvor_note_unit_suite name labels)
  if("unit" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY KALVOR_UNIT_SUITES ${name})
  endif()
endfunction()

# kalvor_add_qtest(name SOURCES ... [LIBS ...] [LABELS ...])
# A Qt Test suite run offscreen, so it needs no display.
function(kalvor_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kalvor_core kalvor_options Qt6::Test ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  set(platform "QT_QPA_PLATFORM=offscreen;")
  if("webengine" IN_LIST ARG_LABELS OR "e2e" IN_LIST ARG_LABELS)
    # The web view and the whole application run on the X server the test
    # script started (offscreen when there is none), as on an operator's desktop.
    add_test(NAME ${name} COMMAND sh -c
      "if [ -n \"$KALVOR_TEST_DISPLAY\" ]; then DISPLAY=\"$KALVOR_TEST_DISPLAY\" QT_QPA_PLATFORM=xcb exec \"$0\"; else QT_QPA_PLATFORM=offscreen exec \"$0\"; fi"
      $<TARGET_FILE:${name}>)
    set(platform "")
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "${platform}QTWEBENGINE_DISABLE_SANDBOX=1;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/config;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/data"
    TIMEOUT 300)
  if(KALVOR_TSAN)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan-qt.supp")
  endif()
  if(KALVOR_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "${KALVOR_LSAN_ENVIRONMENT}")
  endif()
  kalvor_note_unit_suite(${name} "${ARG_LABELS}")
endfunction()

# kalvor_add_gtest(name SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest suite; each TEST becomes its own CTest entry.
function(kalvor_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kalvor_options GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  include(GoogleTest)
  set(environment)
  if(KALVOR_SANITIZE)
    set(environment ENVIRONMENT "${KALVOR_LSAN_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300 ${environment} DISCOVERY_TIMEOUT 60)
  kalvor_note_unit_suite(${name} "${ARG_LABELS}")
endfunction()
