#pragma once

#include <QByteArray>
#include <QUrl>

namespace tarnwick {

// The head of one HTTP/1.x request as a browser sends it to a loopback listener: the method and the target's path
// and query. Headers are read past, not kept: the listener needs none of them.
struct LoopbackHttpRequest {
    enum class Reading {
        // The head has not all arrived yet.
        incomplete,
        complete,
        malformed,
        // The head is longer than any sign-in answer needs.
        tooLarge,
    };

    // A head longer than this is refused rather than buffered.
    static constexpr qsizetype maximumHeadSize = 16 * 1024;

    // Reads a request from the bytes received so far on a connection.
    static LoopbackHttpRequest read(const QByteArray& received);

    Reading reading = Reading::incomplete;
    QByteArray method;
    QUrl target;
};

} // namespace tarnwick
