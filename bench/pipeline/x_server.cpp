/*
 * Finds the process behind an X display by following its local socket through /proc. The display
 * string yields a number, the number a socket path, and the kernel's Unix socket table the inodes
 * listening there. Those inodes are then matched against the descriptors of each process whose fd
 * directory can be opened.
 */
#include "x_server.h"

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

// The inodes of the listening Unix sockets bound to `path`.
std::set<std::string> listeningInodes(const std::string& path) {
    constexpr unsigned long acceptsConnections = 0x10000; // __SO_ACCEPTCON
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, bound;
        // Sockets with no bound name have only seven fields, so the eighth read fails and the row
        // is skipped.
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> bound))
            continue;
        // Connections accepted from a listener carry its path too, so the path alone is not
        // enough. A leading '@' marks the abstract namespace.
        if ((std::stoul(flags, nullptr, 16) & acceptsConnections) && (bound == path || bound == '@' + path))
            inodes.insert(inode);
    }
    return inodes;
}

// The first process with one of `inodes` among its open descriptors.
pid_t holderOf(const std::set<std::string>& inodes) {
    DIR* processes = opendir("/proc");
    if (!processes)
        return -1;
    pid_t found = -1;
    while (dirent* process = readdir(processes)) {
        const std::string name = process->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fdDir = "/proc/" + name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (dirent* fd = readdir(fds)) {
            char target[128] = {};
            // readlink adds no terminator and returns -1 for "." and "..", which then give an
            // empty link.
            const ssize_t n = readlink((fdDir + '/' + fd->d_name).c_str(), target, sizeof target - 1);
            const std::string link(target, n > 0 ? size_t(n) : 0);
            // "socket:[12345]"
            if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9))) {
                found = static_cast<pid_t>(std::stol(name));
                break;
            }
        }
        closedir(fds);
        if (found > 0)
            break;
    }
    closedir(processes);
    return found;
}

} // namespace

pid_t xServerPid(const std::string& display) {
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return -1;
    // For ":141.0" the colon is at 0 and the dot at 4, giving substr(1, 3), "141". With no dot the
    // count is huge and substr stops at the end.
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const std::set<std::string> inodes = listeningInodes("/tmp/.X11-unix/X" + number);
    return inodes.empty() ? -1 : holderOf(inodes);
}
