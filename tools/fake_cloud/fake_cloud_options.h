#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

struct FakeCloudOptions {
    int port = 0; // the control listener; 0 picks a free port
    QString endpointsFile; // empty: a fresh file in the temporary folder
    QString dataDirectory; // empty: state in memory only
    QString scheme = QStringLiteral("https"); // which listeners the endpoints table points at
    int threads = 96;
    bool quiet = false;
    bool exitWithParent = false; // stop once the process that started the fake has ended
    QString boxClientSecret; // the Box app's client secret, which the token-exchange backend uses

    // Parses the command line (without the program name); nullopt with `error` set on bad input.
    static std::optional<FakeCloudOptions> parse(const QStringList& arguments, QString& error);
    static QString usage();
};

} // namespace tarnwick::fakecloud
