// Another local user's part in the link channel's tests, run under that
// user's id: plants a listening socket and writes down whatever reaches it,
// or connects to a socket and sends one line.
//
//   link_planter listen SOCKET RECEIVED   listens until killed; each line
//                                         received is appended to RECEIVED
//   link_planter send SOCKET LINE         exits 0 when it could connect

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

sockaddr_un addressOf(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    return address;
}

int listenOn(const char* path, const char* receivedPath) {
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    if (bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 4) != 0) {
        std::perror("link_planter: listen");
        return 1;
    }
    chmod(path, 0777); // anyone may connect: a trap for the victim
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int client = accept(server, nullptr, nullptr);
        if (client < 0)
            continue;
        char buffer[512];
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n > 0) {
            if (FILE* received = std::fopen(receivedPath, "a")) {
                std::fwrite(buffer, 1, size_t(n), received);
                std::fclose(received);
            }
            static const char ok[] = "ok\n";
            static_cast<void>(write(client, ok, sizeof ok - 1));
        }
        close(client);
    }
}

int sendTo(const char* path, const std::string& line) {
    const int client = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    if (connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    const std::string text = line + "\n";
    static_cast<void>(write(client, text.data(), text.size()));
    char answer[16];
    static_cast<void>(read(client, answer, sizeof answer));
    close(client);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "listen")
        return listenOn(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "send")
        return sendTo(argv[2], argv[3]);
    std::fprintf(stderr, "usage: link_planter listen SOCKET RECEIVED | send SOCKET LINE\n");
    return 2;
}
