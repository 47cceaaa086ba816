/*
 * Formats each line once on the caller's own stack, so threads share no buffer, then flushes it at
 * once.
 */
#include "log.h"

#include "os/os.h"

#include <cstdarg>
#include <cstdio>

namespace bridge {

void log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    os::debugOutput(line);
    std::fprintf(stderr, "[BRIDGE] %s\n", line);
    std::fflush(stderr);
}

} // namespace bridge
