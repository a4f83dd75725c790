/*
 * Turns the fake's command-line arguments into FakeCloudOptions and supplies the matching usage
 * text. parse walks the list once, from left to right. An option that takes a value consumes the
 * next argument, and numbers are range-checked. The first bad argument ends parsing with nullopt
 * and a message in `error`. Options not given keep the struct's defaults, and a repeated option
 * keeps its last value.
 */
#include "tools/fake_cloud/fake_cloud_options.h"

namespace tarnwick::fakecloud {

QString FakeCloudOptions::usage()
{
    return QStringLiteral(
        "Usage: tarnwick-fake-cloud [options]\n"
        "  --port N              control API port on 127.0.0.1 (0: any free port; default 0)\n"
        "  --endpoints-file PATH where to write the endpoints file (default: a new file in the temp folder)\n"
        "  --data-dir DIR        keep state and uploaded bytes in DIR, so that a restart continues\n"
        "  --scheme https|http   which listeners the endpoints table names (default https)\n"
        "  --threads N           worker threads shared by all listeners (default 96)\n"
        "  --quiet               print nothing but the endpoints file path\n"
        "  --exit-with-parent    stop once the process that started the fake has ended (for test harnesses)\n"
        "  --box-client-secret S the Box app's client secret, for Box's token endpoint and the token-exchange backend\n"
        "The endpoints file path is printed on the first line of standard output once the fake is ready.\n");
}

std::optional<FakeCloudOptions> FakeCloudOptions::parse(const QStringList& arguments, QString& error)
{
    FakeCloudOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Advances `i` past the value it returns, so the outer loop goes on after it; when the
        // option is the last argument it sets `error` and leaves `i` as it is.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size()) {
                error = argument + QStringLiteral(" needs a value");
                return std::nullopt;
            }
            return arguments[++i];
        };
        // Accepts only text that QString::toInt reads whole and that lies in [minimum, maximum];
        // e.g. "--threads 2" fails against 4..1024 with "--threads needs a number from 4 to 1024",
        // and "--port abc" fails on `ok`.
        const auto number = [&](int minimum, int maximum) -> std::optional<int> {
            const std::optional<QString> text = value();
            if (!text)
                return std::nullopt;
            bool ok = false;
            const int parsed = text->toInt(&ok);
            if (!ok || parsed < minimum || parsed > maximum) {
                error = argument + QStringLiteral(" needs a number from %1 to %2").arg(minimum).arg(maximum);
                return std::nullopt;
            }
            return parsed;
        };

        if (argument == QLatin1String("--port")) {
            const std::optional<int> port = number(0, 65535);
            if (!port)
                return std::nullopt;
            options.port = *port;
        } else if (argument == QLatin1String("--threads")) {
            const std::optional<int> threads = number(4, 1024);
            if (!threads)
                return std::nullopt;
            options.threads = *threads;
        } else if (argument == QLatin1String("--box-client-secret")) {
            const std::optional<QString> text = value();
            if (!text)
                return std::nullopt;
            options.boxClientSecret = *text;
        } else if (argument == QLatin1String("--endpoints-file") || argument == QLatin1String("--data-dir")
            || argument == QLatin1String("--scheme")) {
            // The three plain string options share one value read; only --scheme checks its value,
            // against exactly "https" or "http", case included.
            const std::optional<QString> text = value();
            if (!text)
                return std::nullopt;
            if (argument == QLatin1String("--endpoints-file"))
                options.endpointsFile = *text;
            else if (argument == QLatin1String("--data-dir"))
                options.dataDirectory = *text;
            else if (*text == QLatin1String("https") || *text == QLatin1String("http"))
                options.scheme = *text;
            else {
                error = QStringLiteral("--scheme takes https or http");
                return std::nullopt;
            }
        } else if (argument == QLatin1String("--quiet")) {
            // Flags take no value, so `i` is not advanced for them.
            options.quiet = true;
        } else if (argument == QLatin1String("--exit-with-parent")) {
            options.exitWithParent = true;
        } else {
            // Any other argument is rejected here, including a stray value and the program name if
            // the caller passes it.
            error = QStringLiteral("unknown option ") + argument;
            return std::nullopt;
        }
    }
    // Reached only when every argument was accepted; an empty list yields the defaults.
    return options;
}

} // namespace tarnwick::fakecloud
