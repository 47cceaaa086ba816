#pragma once

#include <string>

// Who is at the other end of a named pipe, in plain Win32 so that it is built
// and tested without Qt.

// The current user's security identifier as text ("S-1-5-21-…"); empty when
// it cannot be read.
std::wstring currentUserSid();

// Whether the process at the other end of `pipe` runs as the current user:
// the pipe's server when `peerIsServer`, else its client.
bool pipePeerRunsAsCurrentUser(void* pipe, bool peerIsServer);
