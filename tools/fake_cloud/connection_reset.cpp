#include "tools/fake_cloud/connection_reset.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tarnwick::fakecloud {

namespace {

int portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

bool matches(int fd, int localPort, int remotePort)
{
    sockaddr_storage local {};
    sockaddr_storage peer {};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return portOf(local) == localPort && portOf(peer) == remotePort;
}

// Calls `visit` with each open socket descriptor of this process until it answers false.
template <class Visit> void forEachDescriptor(Visit visit)
{
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return;
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(directory))
            continue;
        if (!visit(static_cast<int>(fd)))
            break;
    }
    closedir(directory);
}

} // namespace

bool resetConnection(int localPort, int remotePort)
{
    bool found = false;
    forEachDescriptor([&](int fd) {
        if (!matches(fd, localPort, remotePort))
            return true;
        // Disconnecting an established TCP socket makes the kernel send a reset to the peer.
        sockaddr unspecified {};
        unspecified.sa_family = AF_UNSPEC;
        found = connect(fd, &unspecified, sizeof unspecified) == 0;
        return false;
    });
    return found;
}

void shutDownConnections(const std::set<int>& localPorts)
{
    forEachDescriptor([&](int fd) {
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
            && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0
            && localPorts.contains(portOf(local)))
            ::shutdown(fd, SHUT_RDWR);
        return true;
    });
}

} // namespace tarnwick::fakecloud
