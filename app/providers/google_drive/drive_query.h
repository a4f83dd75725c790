#pragma once

#include <QString>

namespace tarnwick {

// Texts of Drive's search language ("q").
class DriveQuery {
public:
    DriveQuery() = delete;

    // A string literal: the text in single quotes with "\" escaped first, then "'" ("Bob's" → 'Bob\'s').
    static QString literal(const QString& text);
    // "'<id>' in parents", the id quoted like any literal.
    static QString inParents(const QString& id);
    // Non-trashed folders named exactly `name`.
    static QString folderNamed(const QString& name);
    // Non-trashed items of any kind named exactly `name`.
    static QString itemNamed(const QString& name);
};

} // namespace tarnwick
