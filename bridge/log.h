#pragma once

namespace bridge {
// One line to the debugger output and, prefixed "[BRIDGE] ", to standard error.
// printf-style; cut at 511 bytes. Sub-steps start with two blanks.
#if defined(__GNUC__)
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void log(const char* format, ...);
#endif
} // namespace bridge
