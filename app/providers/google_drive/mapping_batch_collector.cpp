#include "app/providers/google_drive/mapping_batch_collector.h"

#include "app/mapping/file_mapping_store.h"

namespace tarnwick {

MappingBatchCollector::MappingBatchCollector(FileMappingStore* store)
    : m_store(store)
{
}

FileMappingStore& MappingBatchCollector::store() const
{
    return m_store ? *m_store : FileMappingStore::shared();
}

void MappingBatchCollector::add(FileMapping mapping)
{
    std::vector<FileMapping> batch;
    {
        const std::lock_guard guard(m_mutex);
        m_buffer.push_back(std::move(mapping));
        if (m_buffer.size() < batchSize)
            return;
        batch.swap(m_buffer);
    }
    store().saveAllInBackground(std::move(batch));
}

QCoro::Task<void> MappingBatchCollector::flush()
{
    std::vector<FileMapping> rows;
    {
        const std::lock_guard guard(m_mutex);
        if (m_buffer.empty())
            co_return;
        rows = m_buffer;
    }
    const std::size_t offered = rows.size();
    auto saving = store().saveAll(std::move(rows));
    co_await std::move(saving);
    // Only the rows this flush wrote leave the buffer; none arrive meanwhile, as the folder's file tasks are done.
    const std::lock_guard guard(m_mutex);
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(offered));
}

std::size_t MappingBatchCollector::pendingCount() const
{
    const std::lock_guard guard(m_mutex);
    return m_buffer.size();
}

} // namespace tarnwick
