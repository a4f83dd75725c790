#include "app/providers/google_drive/drive_log_text.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace tarnwick {

QString DriveLogText::shortened(const QString& text)
{
    QList<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundaries.append(at);
    // `boundaries` holds the end of every character; their count is the number of characters.
    const qsizetype characters = boundaries.size();
    if (characters <= 6)
        return text;
    const qsizetype headEnd = boundaries.at(2);
    const qsizetype tailStart = boundaries.at(characters - 4);
    return text.left(headEnd) + QStringLiteral("…") + text.mid(tailStart);
}

} // namespace tarnwick
