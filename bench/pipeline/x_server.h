#pragma once

// Which process is the X server of a display, so that its CPU can be read
// beside the application's: the pictures a client paints are the server's
// work too once they leave the client.

#include <string>
#include <sys/types.h>

// The process listening on the display's local socket (/tmp/.X11-unix/X<n>,
// as a file or in the abstract namespace), for a `display` such as ":141" or
// ":141.0"; -1 when there is none this process can see.
pid_t xServerPid(const std::string& display);
