#pragma once

#include "app/mapping/file_mapping.h"

#include <QCoroTask>

#include <mutex>
#include <vector>

namespace tarnwick {

class FileMappingStore;

// Gathers the mapping rows of one folder's uploaded files and writes them in batches: every 50th row hands the
// batch to the store's background writer without waiting, and flush() writes what is left once the folder's file
// tasks are done. The writer runs its work in order, so a flush that returns has the earlier batches on disk too.
// Safe to use from any thread.
class MappingBatchCollector {
public:
    static constexpr std::size_t batchSize = 50;

    // The shared mapping store when none is given.
    explicit MappingBatchCollector(FileMappingStore* store = nullptr);

    // Never waits for a save; a failed background batch is dropped (the next run finds no row and uploads again).
    void add(FileMapping mapping);
    // Writes the rows still held and returns once they are stored. Throws the store's error and then keeps them,
    // so a second flush offers them again.
    QCoro::Task<void> flush();

    std::size_t pendingCount() const;

private:
    FileMappingStore& store() const;

    FileMappingStore* m_store;
    mutable std::mutex m_mutex;
    std::vector<FileMapping> m_buffer;
};

} // namespace tarnwick
