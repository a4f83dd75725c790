#pragma once

#include "tools/fake_cloud/tree_store.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::fakecloud {

// A parsed Drive search expression ("q"). The subset: terms on name (=, !=, contains), mimeType (=, !=, contains),
// trashed and starred (=, !=), createdTime and modifiedTime (comparisons), '<id>' in parents,
// appProperties/properties has { key='…' and value='…' }, combined with and, or, not and parentheses. String
// literals are single-quoted; inside them only \' and \\ are valid escapes, as Drive requires.
class DriveQuery {
public:
    struct Node;

    // What a term needs to know about an item beyond its own fields.
    struct Context {
        std::function<bool(const Item&)> effectivelyTrashed;
        std::function<QString(const QString&)> resolveParent; // "root", "appDataFolder" → ids
    };

    // nullopt with `error` set when the expression is not valid.
    static std::optional<DriveQuery> parse(const QString& text, QString& error);

    bool matches(const Item& item, const Context& context) const;

private:
    std::shared_ptr<const Node> m_root;
};

} // namespace tarnwick::fakecloud
