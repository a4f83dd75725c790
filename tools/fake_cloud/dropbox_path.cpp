#include "tools/fake_cloud/dropbox_path.h"

#include <QRegularExpression>

namespace tarnwick::fakecloud {

namespace {

QString patternFor(DropboxPath::Forms forms)
{
    QStringList alternatives;
    alternatives.append(forms.root ? QStringLiteral("(/(.|[\\r\\n])*)?") : QStringLiteral("/(.|[\\r\\n])*"));
    if (forms.id)
        alternatives.append(QStringLiteral("id:.*"));
    if (forms.rev)
        alternatives.append(QStringLiteral("(rev:[0-9a-f]{9,})"));
    alternatives.append(QStringLiteral("(ns:[0-9]+(/.*)?)"));
    return alternatives.join(u'|');
}

// Splits "/a/b" (or the part after an id) into names; false when a name is empty, "." or "..".
bool splitNames(const QString& rest, QStringList& names)
{
    if (rest.isEmpty())
        return true;
    if (!rest.startsWith(u'/'))
        return false;
    names = rest.mid(1).split(u'/');
    for (const QString& name : names) {
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

ParsedDropboxPath DropboxPath::parse(const QString& text, Forms forms)
{
    static const QRegularExpression revPattern(QStringLiteral("^rev:[0-9a-f]{9,}$"));
    static const QRegularExpression namespacePattern(QStringLiteral("^ns:[0-9]+(/.*)?$"));
    ParsedDropboxPath parsed;
    DropboxPath path;
    if (text.isEmpty() && forms.root) {
        parsed.path = path;
        return parsed;
    }
    if (text.startsWith(u'/')) {
        path.kind = Kind::Path;
        // Routes that take the root want it as "", never as "/".
        if (text == QLatin1String("/") && forms.root) {
            parsed.patternProblem = QStringLiteral("Specify the root folder as an empty string rather than as \"/\".");
            return parsed;
        }
        parsed.malformed = !splitNames(text, path.names);
    } else if (forms.id && text.startsWith(QLatin1String("id:"))) {
        path.kind = Kind::Id;
        const qsizetype slash = text.indexOf(u'/');
        path.id = slash < 0 ? text : text.left(slash);
        parsed.malformed = path.id.size() <= 3 || !splitNames(slash < 0 ? QString() : text.mid(slash), path.names);
    } else if (forms.rev && revPattern.match(text).hasMatch()) {
        path.kind = Kind::Rev;
        path.id = text.mid(4);
    } else if (namespacePattern.match(text).hasMatch()) {
        path.kind = Kind::Namespace;
        path.id = text;
    } else {
        parsed.patternProblem = QStringLiteral("'%1' did not match pattern '%2'").arg(text, patternFor(forms));
        return parsed;
    }
    if (!parsed.malformed)
        parsed.path = path;
    return parsed;
}

bool isDisallowedDropboxName(const QString& name)
{
    static const QStringList disallowed { QStringLiteral("desktop.ini"), QStringLiteral("thumbs.db"),
        QStringLiteral(".ds_store"), QStringLiteral("icon\r"), QStringLiteral(".dropbox"),
        QStringLiteral(".dropbox.attr") };
    return disallowed.contains(name.toLower());
}

} // namespace tarnwick::fakecloud
