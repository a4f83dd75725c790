#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

// A path argument of a Dropbox route: "" (the root, where a route takes it), "/a/b" (case-insensitive names from the
// root), "id:…" optionally followed by "/names" below that item, "rev:…" (one stored version of a file) or "ns:…"
// (a namespace, which the fake has none of).
struct DropboxPath {
    enum class Kind { Root, Path, Id, Rev, Namespace };
    Kind kind = Kind::Root;
    QString id; // Id: "id:…"; Rev: the revision
    QStringList names; // Path: from the root; Id: below the item

    // Which forms a route takes.
    struct Forms {
        bool root = false;
        bool id = true;
        bool rev = false;
    };

    // Reads a path argument of a route that takes `forms`.
    static struct ParsedDropboxPath parse(const QString& text, Forms forms);

    // The last name of a Path (the item a write creates); empty for the root.
    QString leaf() const { return names.isEmpty() ? QString() : names.last(); }
};

// The outcome of reading a path argument: a path, or a request Dropbox answers 400 (the text does not match the
// route's pattern), or a path it answers 409 "malformed_path" (an empty, "." or ".." name, a trailing "/").
struct ParsedDropboxPath {
    std::optional<DropboxPath> path;
    QString patternProblem;
    bool malformed = false;
};

// Names Dropbox refuses to store ("desktop.ini", ".dropbox", …), compared without regard to case.
bool isDisallowedDropboxName(const QString& name);

} // namespace tarnwick::fakecloud
