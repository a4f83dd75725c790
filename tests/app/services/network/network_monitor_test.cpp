#include "app/services/network/network_monitor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using Reachability = QNetworkInformation::Reachability;

TEST(NetworkMonitor, ConnectedUntilTheSystemSaysOtherwiseAndEveryUpdateIsAnnounced)
{
    NetworkMonitor monitor;
    EXPECT_TRUE(monitor.isConnected());
    QSignalSpy announced(&monitor, &NetworkMonitor::isConnectedChanged);

    const std::vector<std::pair<Reachability, bool>> updates {
        { Reachability::Disconnected, false },
        { Reachability::Disconnected, false },
        { Reachability::Online, true },
        { Reachability::Local, false },
        { Reachability::Site, true },
        { Reachability::Unknown, true },
    };
    for (const auto& [reachability, connected] : updates) {
        SCOPED_TRACE(static_cast<int>(reachability));
        monitor.applyReachability(reachability);
        EXPECT_EQ(monitor.isConnected(), connected);
    }
    EXPECT_EQ(announced.size(), static_cast<int>(updates.size()));
}
