#include "tools/fake_cloud/connection_reset.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// Disconnecting an established TCP socket makes the kernel send a reset to the peer.
template <class Prepare> bool resetConnectionWhen(int localPort, int remotePort, Prepare prepare)
{
    bool found = false;
    forEachDescriptor([&](int fd) {
        if (!matches(fd, localPort, remotePort))
            return true;
        prepare(fd);
        sockaddr unspecified {};
        unspecified.sa_family = AF_UNSPEC;
        found = connect(fd, &unspecified, sizeof unspecified) == 0;
        return false;
    });
    return found;
}

} // namespace

bool resetConnection(int localPort, int remotePort)
{
    return resetConnectionWhen(localPort, remotePort, [](int) {});
}

bool resetConnectionOnceSent(int localPort, int remotePort)
{
    return resetConnectionWhen(localPort, remotePort, [](int fd) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int unacknowledged = 0;
        while (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

int shutDownConnections(const std::set<int>& localPorts)
{
    int count = 0;
    forEachDescriptor([&](int fd) {
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0
            && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0
            && localPorts.contains(portOf(local)) && ::shutdown(fd, SHUT_RDWR) == 0)
            ++count;
        return true;
    });
    return count;
}

} // namespace tarnwick::fakecloud
