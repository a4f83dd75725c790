#pragma once

#include "app/services/cleanup/cleanup_manager.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tarnwick {

// The clean-uninstall dialog: a warning screen, a confirmation screen that needs "DELETE" typed exactly, and a
// completion screen listing what the reset did (failures marked as such), after which the application quits.
class CleanUninstallViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool showFinalWarning READ showFinalWarning NOTIFY screenChanged)
    Q_PROPERTY(bool showCompletion READ showCompletion NOTIFY screenChanged)
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY isCleaningChanged)
    Q_PROPERTY(QString confirmationText READ confirmationText WRITE setConfirmationText NOTIFY confirmationTextChanged)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY confirmationStateChanged)
    Q_PROPERTY(bool showsMismatchHint READ showsMismatchHint NOTIFY confirmationStateChanged)
    // Each entry: {"text": String, "succeeded": Bool}.
    Q_PROPERTY(QVariantList cleanupActions READ cleanupActions NOTIFY cleanupActionsChanged)
    Q_PROPERTY(bool hasFailures READ hasFailures NOTIFY cleanupActionsChanged)
    Q_PROPERTY(QString completionTitle READ completionTitle NOTIFY cleanupActionsChanged)
    Q_PROPERTY(QString buildLabel READ buildLabel CONSTANT)
public:
    enum class Screen { Warning, Confirmation, Completion };
    Q_ENUM(Screen)

    static constexpr auto requiredText = "DELETE";
    static constexpr int defaultQuitDelayMs = 3000;

    using Cleanup = std::function<QCoro::Task<QList<CleanupAction>>()>;

    // Runs CleanupManager::shared() for the running installation unless a cleanup is given.
    explicit CleanUninstallViewModel(QObject* parent = nullptr);
    CleanUninstallViewModel(Cleanup cleanup, int quitDelayMs, QObject* parent = nullptr);

    Screen screen() const;
    bool showFinalWarning() const { return m_showFinalWarning; }
    bool showCompletion() const { return m_showCompletion; }
    bool isCleaning() const { return m_isCleaning; }
    QString confirmationText() const { return m_confirmationText; }
    void setConfirmationText(const QString& text);
    bool canDelete() const;
    bool showsMismatchHint() const;
    QVariantList cleanupActions() const;
    bool hasFailures() const;
    QString completionTitle() const;
    QString buildLabel() const { return QStringLiteral("Build: Release"); }

    Q_INVOKABLE void cancel();
    Q_INVOKABLE void continueToConfirmation();
    Q_INVOKABLE void back();
    Q_INVOKABLE void deleteAllData();
    Q_INVOKABLE void quitNow();

Q_SIGNALS:
    void screenChanged();
    void isCleaningChanged();
    void confirmationTextChanged();
    void confirmationStateChanged();
    void cleanupActionsChanged();
    void dismissRequested();
    // The reset has run; the program should keep nothing more on disk.
    void cleanupFinished();
    void quitRequested();

private:
    QCoro::Task<void> runCleanup();

    Cleanup m_cleanup;
    int m_quitDelayMs;
    bool m_showFinalWarning = false;
    bool m_showCompletion = false;
    bool m_isCleaning = false;
    bool m_quitRequested = false;
    QString m_confirmationText;
    QList<CleanupAction> m_actions;
};

} // namespace tarnwick
