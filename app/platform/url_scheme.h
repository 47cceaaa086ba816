#pragma once

// Makes the system start this program for "kalvor:" addresses. On Windows
// that is a per-user registry entry written at start-up; on Linux the
// installed desktop entry declares the scheme and nothing happens here.
void registerUrlScheme();
