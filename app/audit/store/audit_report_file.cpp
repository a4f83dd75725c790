#include "app/audit/store/audit_report_file.h"

#include "app/audit/records/audit_json.h"
#include "app/audit/records/backup_audit_report.h"
#include "core/decoding_error.h"
#include "core/file_system_error.h"

#include <QFile>
#include <QSaveFile>

namespace tarnwick {

namespace {

const QByteArray completedAtKey = QByteArrayLiteral("reportCompletedAt");

// The compact JSON of `head` with an array member `key` opened at its end, for the array's items to follow.
QByteArray openedWithArray(const QJsonObject& head, const QString& key)
{
    QByteArray bytes = AuditJson::compact(head);
    bytes.chop(1);
    if (bytes.size() > 1)
        bytes += ',';
    return bytes + '"' + key.toUtf8() + "\":[";
}

// Reads a JSON text front to back in pieces, for a scan of its top level: nested values are stepped over, never
// kept.
bool isDelimiter(char c)
{
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

class JsonScanner {
public:
    explicit JsonScanner(QFile& file)
        : m_file(file)
    {
    }

    std::optional<char> peek()
    {
        if (m_position == m_buffer.size()) {
            m_buffer = m_file.read(64 * 1024);
            m_position = 0;
            if (m_buffer.isEmpty())
                return std::nullopt;
        }
        return m_buffer.at(m_position);
    }

    std::optional<char> next()
    {
        const std::optional<char> character = peek();
        if (character)
            ++m_position;
        return character;
    }

    // Steps over white space; the next character, or nothing at the end.
    std::optional<char> skipSpace()
    {
        while (const std::optional<char> character = peek()) {
            if (*character != ' ' && *character != '\n' && *character != '\r' && *character != '\t')
                return character;
            ++m_position;
        }
        return std::nullopt;
    }

    // Steps over the value that starts here. Its text goes to `kept` when given, unless it is longer than
    // `keepAtMost` bytes (then `kept` ends empty). False when the text ends inside it.
    bool skipValue(QByteArray* kept = nullptr, qsizetype keepAtMost = 0)
    {
        const std::optional<char> first = peek();
        if (!first)
            return false;
        bool tooLong = false;
        const auto take = [&](char c) {
            ++m_position;
            if (!kept || tooLong)
                return;
            tooLong = kept->size() >= keepAtMost;
            if (tooLong)
                kept->clear();
            else
                kept->append(c);
        };
        if (*first != '"' && *first != '{' && *first != '[') {
            // A number, true, false or null: up to the next delimiter.
            while (const std::optional<char> character = peek()) {
                if (isDelimiter(*character))
                    return true;
                take(*character);
            }
            return true;
        }
        int depth = 0;
        bool inString = false;
        bool escaped = false;
        while (const std::optional<char> character = peek()) {
            const char c = *character;
            take(c);
            if (inString) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                if (!inString && depth == 0)
                    return true;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return true;
            }
        }
        return false;
    }

private:
    QFile& m_file;
    QByteArray m_buffer;
    qsizetype m_position = 0;
};

// The text of the top-level member `key` of the object `scanner` reads; nothing when there is none.
std::optional<QByteArray> topLevelMember(JsonScanner& scanner, const QByteArray& key)
{
    if (scanner.skipSpace() != '{')
        return std::nullopt;
    scanner.next();
    for (;;) {
        if (scanner.skipSpace() != '"')
            return std::nullopt;
        QByteArray name;
        if (!scanner.skipValue(&name, key.size() + 2))
            return std::nullopt;
        if (scanner.skipSpace() != ':')
            return std::nullopt;
        scanner.next();
        scanner.skipSpace();
        if (name == '"' + key + '"') {
            QByteArray value;
            if (!scanner.skipValue(&value, 256) || value.isEmpty())
                return std::nullopt;
            return value;
        }
        if (!scanner.skipValue())
            return std::nullopt;
        if (scanner.skipSpace() != ',')
            return std::nullopt;
        scanner.next();
    }
}

} // namespace

void AuditReportFile::write(const BackupAuditReport& report, const QString& path)
{
    QSaveFile file(path);
    const auto put = [&file, &path](const QByteArray& bytes) {
        if (file.write(bytes) != bytes.size())
            throw FileSystemError::fromDevice(file, QStringLiteral("write"), path);
    };
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), path);
    put(openedWithArray(report.headJson(), BackupAuditReport::bookmarksKey));
    for (qsizetype bookmark = 0; bookmark < report.bookmarks.size(); ++bookmark) {
        const BackupAuditReportBookmark& entry = report.bookmarks.at(bookmark);
        put((bookmark > 0 ? QByteArrayLiteral(",") : QByteArray())
            + openedWithArray(entry.headJson(), BackupAuditReportBookmark::filesKey));
        for (qsizetype index = 0; index < entry.files.size(); ++index)
            put((index > 0 ? QByteArrayLiteral(",") : QByteArray())
                + AuditJson::compact(entry.files.at(index).toJson()));
        put("]}");
    }
    put("]}");
    if (!file.commit())
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), path);
}

std::optional<QDateTime> AuditReportFile::completedAt(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    JsonScanner scanner(file);
    const std::optional<QByteArray> value = topLevelMember(scanner, completedAtKey);
    if (!value)
        return std::nullopt;
    // Read as the report's own decoding reads it.
    try {
        return AuditJson::requiredDate(
            AuditJson::parseObject("{\"" + completedAtKey + "\":" + *value + '}'), QString::fromLatin1(completedAtKey));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace tarnwick
