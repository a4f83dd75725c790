#include "app/services/active_provider.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "app/services/errors/network_request_error.h"
#include "app/services/errors/quota_exceeded_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;

namespace {

// An upload error type with a quota case, as the providers' uploaders have.
class FakeUploadError : public Error, public QuotaExceededError {
public:
    FakeUploadError(bool quota, QString provider)
        : Error(QStringLiteral("FakeUploader"), quota ? 1 : 2, QStringLiteral("The upload failed."))
        , m_quota(quota)
        , m_provider(std::move(provider))
    {
    }
    bool isQuotaExceeded() const override { return m_quota; }
    QString quotaProviderDisplayName() const override { return m_provider; }

private:
    bool m_quota;
    QString m_provider;
};

Error driveError(const QString& description)
{
    return Error(QString::fromLatin1(FriendlyErrorWrapper::driveAPIErrorDomain), 500, description);
}

class ActiveProviderScope {
public:
    explicit ActiveProviderScope(QString name)
    {
        ActiveProvider::setDisplayNameSource([name] { return name; });
    }
    ~ActiveProviderScope() { ActiveProvider::setDisplayNameSource({}); }
};

} // namespace

TEST(FriendlyErrorWrapper, ShortTextsForEveryKindOfError)
{
    const QString long101 = QString(101, u'x');
    const QString long100 = QString(100, u'y');
    const QString longNetwork = QStringLiteral("The URL is not supported by this program: ") + QString(90, u'z');
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString expected;
    };
    const std::vector<Case> cases {
        { "no internet",
            std::make_exception_ptr(
                NetworkRequestError(NetworkRequestError::notConnectedToInternet, QStringLiteral("x"))),
            QStringLiteral("No internet connection") },
        { "connection lost",
            std::make_exception_ptr(
                NetworkRequestError(NetworkRequestError::networkConnectionLost, QStringLiteral("x"))),
            QStringLiteral("Connection lost") },
        { "cannot connect",
            std::make_exception_ptr(NetworkRequestError(NetworkRequestError::cannotConnectToHost, QStringLiteral("x"))),
            QStringLiteral("Cannot connect to server") },
        { "cannot find host",
            std::make_exception_ptr(NetworkRequestError(NetworkRequestError::cannotFindHost, QStringLiteral("x"))),
            QStringLiteral("Cannot connect to server") },
        { "timed out", std::make_exception_ptr(NetworkRequestError(NetworkRequestError::timedOut, QStringLiteral("x"))),
            QStringLiteral("Connection timed out") },
        { "cancelled",
            std::make_exception_ptr(NetworkRequestError(NetworkRequestError::cancelled, QStringLiteral("x"))),
            QStringLiteral("Cancelled") },
        { "other network error, never shortened", std::make_exception_ptr(NetworkRequestError(-1002, longNetwork)),
            longNetwork },
        { "drive error, never shortened",
            std::make_exception_ptr(driveError(QStringLiteral("Google Drive request failed (HTTP 500)."))),
            QStringLiteral("Google Drive request failed (HTTP 500).") },
        { "drive error longer than the limit", std::make_exception_ptr(driveError(long101)), long101 },
        { "exactly 100 characters", std::make_exception_ptr(std::runtime_error(long100.toStdString())), long100 },
        { "101 characters", std::make_exception_ptr(std::runtime_error(long101.toStdString())),
            QString(97, u'x') + QStringLiteral("...") },
        { "plain error",
            std::make_exception_ptr(Error(QStringLiteral("Tarnwick"), 1, QStringLiteral("Folder missing."))),
            QStringLiteral("Folder missing.") },
        { "not an exception", std::make_exception_ptr(42), QStringLiteral("Unknown error") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FriendlyErrorWrapper::message(c.error), c.expected);
    }
}

TEST(FriendlyErrorWrapper, ShorteningNeverSplitsACharacter)
{
    // 99 letters and then an emoji made of several code points.
    const QString text = QString(98, u'a') + QStringLiteral("👩‍👩‍👧b") + QStringLiteral("tail");
    const QString message
        = FriendlyErrorWrapper::message(std::make_exception_ptr(std::runtime_error(text.toStdString())));
    EXPECT_EQ(message, QString(97, u'a') + QStringLiteral("..."));
    const QString emojiAt97 = QString(96, u'a') + QStringLiteral("👩‍👩‍👧") + QString(10, u'c');
    EXPECT_EQ(FriendlyErrorWrapper::message(std::make_exception_ptr(std::runtime_error(emojiAt97.toStdString()))),
        QString(96, u'a') + QStringLiteral("👩‍👩‍👧..."));
}

TEST(FriendlyErrorWrapper, QuotaErrorNamesTheProviderInUse)
{
    ActiveProviderScope dropbox(QStringLiteral("Dropbox"));
    EXPECT_EQ(FriendlyErrorWrapper::message(std::make_exception_ptr(FakeUploadError(true, QString()))),
        u"Not enough storage space in Dropbox.");
    EXPECT_EQ(FriendlyErrorWrapper::message(std::make_exception_ptr(FakeUploadError(true, QStringLiteral("Box")))),
        u"Not enough storage space in Box.");
    EXPECT_EQ(FriendlyErrorWrapper::message(std::make_exception_ptr(FakeUploadError(false, QString()))),
        u"The upload failed.");
    EXPECT_EQ(FriendlyErrorWrapper::message(std::make_exception_ptr(std::runtime_error("quotaExceeded(limit: 15 GB)"))),
        u"Not enough storage space in Dropbox.");
}

TEST(FriendlyErrorWrapper, QuotaErrorWithoutAnyProviderNamesGoogleDrive)
{
    EXPECT_EQ(FriendlyErrorWrapper::message(std::make_exception_ptr(FakeUploadError(true, QString()))),
        u"Not enough storage space in Google Drive.");
}

TEST(FriendlyErrorWrapper, WrapperPresentsTheCarriedErrorAndShortensWhenAskedAboutItself)
{
    const QString longNetwork = QString(120, u'n');
    const FriendlyErrorWrapper wrapper(
        std::make_exception_ptr(NetworkRequestError(NetworkRequestError::unknown, longNetwork)));
    EXPECT_EQ(wrapper.description(), longNetwork);
    EXPECT_EQ(QString::fromUtf8(wrapper.what()), longNetwork);
    EXPECT_EQ(
        FriendlyErrorWrapper::message(std::make_exception_ptr(wrapper)), QString(97, u'n') + QStringLiteral("..."));
}
