#include "app/shell/clean_uninstall_view_model.h"

#include "app/services/app_logger.h"
#include "core/error.h"

#include <QPointer>
#include <QTimer>

namespace tarnwick {

CleanUninstallViewModel::CleanUninstallViewModel(QObject* parent)
    : CleanUninstallViewModel(
        [] { return CleanupManager::shared().performCleanup(CleanupManager::BuildType::current); }, defaultQuitDelayMs,
        parent)
{
}

CleanUninstallViewModel::CleanUninstallViewModel(Cleanup cleanup, int quitDelayMs, QObject* parent)
    : QObject(parent)
    , m_cleanup(std::move(cleanup))
    , m_quitDelayMs(quitDelayMs)
{
}

CleanUninstallViewModel::Screen CleanUninstallViewModel::screen() const
{
    if (m_showCompletion)
        return Screen::Completion;
    return m_showFinalWarning ? Screen::Confirmation : Screen::Warning;
}

void CleanUninstallViewModel::setConfirmationText(const QString& text)
{
    if (text == m_confirmationText || m_isCleaning)
        return;
    m_confirmationText = text;
    Q_EMIT confirmationTextChanged();
    Q_EMIT confirmationStateChanged();
}

bool CleanUninstallViewModel::canDelete() const
{
    return m_confirmationText == QLatin1String(requiredText) && !m_isCleaning;
}

bool CleanUninstallViewModel::showsMismatchHint() const
{
    return !m_confirmationText.isEmpty() && m_confirmationText != QLatin1String(requiredText);
}

QVariantList CleanUninstallViewModel::cleanupActions() const
{
    QVariantList list;
    for (const CleanupAction& action : m_actions)
        list.append(
            QVariantMap { { QStringLiteral("text"), action.text }, { QStringLiteral("succeeded"), action.succeeded } });
    return list;
}

bool CleanUninstallViewModel::hasFailures() const
{
    return std::any_of(
        m_actions.begin(), m_actions.end(), [](const CleanupAction& action) { return !action.succeeded; });
}

QString CleanUninstallViewModel::completionTitle() const
{
    return hasFailures() ? QStringLiteral("Cleanup Incomplete") : QStringLiteral("Cleanup Complete");
}

void CleanUninstallViewModel::cancel()
{
    if (screen() == Screen::Warning)
        Q_EMIT dismissRequested();
}

void CleanUninstallViewModel::continueToConfirmation()
{
    if (screen() != Screen::Warning)
        return;
    m_showFinalWarning = true;
    Q_EMIT screenChanged();
}

void CleanUninstallViewModel::back()
{
    if (screen() != Screen::Confirmation || m_isCleaning)
        return;
    m_showFinalWarning = false;
    m_confirmationText.clear();
    Q_EMIT screenChanged();
    Q_EMIT confirmationTextChanged();
    Q_EMIT confirmationStateChanged();
}

void CleanUninstallViewModel::deleteAllData()
{
    if (screen() != Screen::Confirmation || !canDelete())
        return;
    m_isCleaning = true;
    Q_EMIT isCleaningChanged();
    Q_EMIT confirmationStateChanged();
    runCleanup();
}

QCoro::Task<void> CleanUninstallViewModel::runCleanup()
{
    QPointer<CleanUninstallViewModel> self(this);
    QList<CleanupAction> actions;
    try {
        QCoro::Task<QList<CleanupAction>> work = m_cleanup();
        actions = co_await std::move(work);
    } catch (...) {
        actions.append({ QStringLiteral("Cleanup stopped: ") + describeCurrentException(), false });
    }
    if (!self)
        co_return;
    m_actions = actions;
    m_isCleaning = false;
    m_showCompletion = true;
    Q_EMIT cleanupActionsChanged();
    Q_EMIT isCleaningChanged();
    Q_EMIT confirmationStateChanged();
    Q_EMIT screenChanged();
    Q_EMIT cleanupFinished();
    QTimer::singleShot(m_quitDelayMs, this, &CleanUninstallViewModel::quitNow);
}

void CleanUninstallViewModel::quitNow()
{
    if (!m_showCompletion || m_quitRequested)
        return;
    m_quitRequested = true;
    Q_EMIT quitRequested();
}

} // namespace tarnwick
