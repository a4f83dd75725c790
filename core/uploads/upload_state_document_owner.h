#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// An object that holds an upload-state document in memory and rewrites it as a whole. Whoever edits an entry of
// such a document goes through its owner; editing the file behind the owner's back would be undone by the
// owner's next write.
class UploadStateDocumentOwner {
public:
    virtual ~UploadStateDocumentOwner() = default;

    // The entry object under `key` as the owner would write it; nullopt when there is none.
    virtual std::optional<QJsonObject> entryObject(const QString& key) = 0;

    // Lets `edit` change the entry object under `key`, then writes the document at once. False, with the entry
    // unchanged, when there is no entry, `edit` returns false, the result is not a valid entry, or the write fails.
    virtual bool editEntryObject(const QString& key, const std::function<bool(QJsonObject&)>& edit) = 0;

    // Registration by document path; an owner unregisters before it goes away. Unregistering waits for the
    // withOwner() calls that have already reached the owner, so it must not be called from inside one of them.
    static void registerOwner(const QString& documentPath, UploadStateDocumentOwner* owner);
    static void unregisterOwner(UploadStateDocumentOwner* owner);

    // Calls `fn` with the owner of the document at `documentPath`; false when the document has no owner in this
    // process. The owner cannot finish unregistering while `fn` runs. `fn` runs without the registry lock, so it may
    // take the owner's locks while other threads register, unregister or reach other owners.
    static bool withOwner(const QString& documentPath, const std::function<void(UploadStateDocumentOwner&)>& fn);
};

} // namespace tarnwick
