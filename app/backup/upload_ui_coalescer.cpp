#include "app/backup/upload_ui_coalescer.h"

namespace tarnwick {

void UploadUICoalescer::setStatus(const QString& status, const QString& key)
{
    std::scoped_lock guard(m_lock);
    m_pending.status.insert(key, status);
}

void UploadUICoalescer::setProgress(double progress, const QString& key)
{
    std::scoped_lock guard(m_lock);
    m_pending.progress.insert(key, progress);
}

UploadUICoalescer::Batch UploadUICoalescer::drain()
{
    std::scoped_lock guard(m_lock);
    Batch taken = std::move(m_pending);
    m_pending = Batch();
    return taken;
}

} // namespace tarnwick
