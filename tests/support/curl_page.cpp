#include "tests/support/curl_page.h"

#include <QCoroProcess>
#include <QProcess>

namespace tarnwick::test {

QCoro::Task<CurlPage> CurlPage::fetch(QUrl url)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The status goes on a line of its own after the body.
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("-w"),
            QStringLiteral("\n%{http_code}"), url.toString(QUrl::FullyEncoded) });
    auto finishing = qCoro(curl).waitForFinished(15000);
    const bool finished = co_await std::move(finishing);
    CurlPage page;
    if (!finished || curl.exitStatus() != QProcess::NormalExit)
        co_return page;
    page.curlExit = curl.exitCode();
    const QByteArray output = curl.readAllStandardOutput();
    const qsizetype statusLine = output.lastIndexOf('\n');
    page.status = output.mid(statusLine + 1).toInt();
    page.body = output.left(statusLine);
    co_return page;
}

} // namespace tarnwick::test
