#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// The About window: version, build and copyright from the application properties, the two documents on the web
// site, and the update check.
class AboutViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString copyright READ copyright CONSTANT)
    Q_PROPERTY(QString updateMessage READ updateMessage NOTIFY updateMessageChanged)
public:
    static constexpr auto copyrightKey = "NSHumanReadableCopyright";
    static inline const QString defaultCopyright = QStringLiteral("Copyright © 2026 Quorvane. All rights reserved.");

    explicit AboutViewModel(QObject* parent = nullptr);

    // "Version <short version> (Build <build>)"; a value that is missing or not a text gives 1.0 and 1.
    static QString versionLine();
    static QString copyright();
    QString updateMessage() const { return m_updateMessage; }

    Q_INVOKABLE void openAcknowledgements();
    Q_INVOKABLE void openLicenseAgreement();
    Q_INVOKABLE void checkForUpdates();
    // The icon came on screen: says on standard output when the set has no application icon.
    Q_INVOKABLE void iconAppeared();

Q_SIGNALS:
    void updateMessageChanged();

private:
    QString m_updateMessage;
};

} // namespace tarnwick
