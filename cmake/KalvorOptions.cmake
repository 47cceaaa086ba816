# Compiler settings shared by every target, set once.
add_library(kalvor_options INTERFACE)
target_compile_options(kalvor_options INTERFACE -Wall -Wextra -Wpedantic)
if(KALVOR_WERROR)
  target_compile_options(kalvor_options INTERFACE -Werror)
endif()
if(KALVOR_SANITIZE)
  target_compile_options(kalvor_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kalvor_options INTERFACE -fsanitize=address,undefined)
endif()
if(KALVOR_TSAN)
  target_compile_options(kalvor_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kalvor_options INTERFACE -fsanitize=thread)
endif()

# Qt code: no implicit string conversions, no keywords that clash with other libraries.
add_library(kalvor_qt_options INTERFACE)
target_link_libraries(kalvor_qt_options INTERFACE kalvor_options)
target_compile_definitions(kalvor_qt_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_KEYWORDS QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER)
