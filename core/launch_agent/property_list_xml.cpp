#include "core/launch_agent/property_list_xml.h"

#include "core/decimal_integer.h"
#include "core/launch_agent/property_list_error.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>

namespace tarnwick {

namespace {

// Characters XML 1.0 allows: tab, line feed, carriage return, and everything from U+0020 except the surrogate
// block and U+FFFE/U+FFFF.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
            continue;
        }
        if (c.isSurrogate() || !isXmlCharacter(code)) {
            throw PropertyListError::cannotSerialize(
                QStringLiteral("the string holds the character U+%1, which XML cannot carry")
                    .arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'))
                    .toUpper());
        }
        switch (code) {
        case '&':
            out.append(QStringLiteral("&amp;"));
            break;
        case '<':
            out.append(QStringLiteral("&lt;"));
            break;
        case '>':
            out.append(QStringLiteral("&gt;"));
            break;
        case '\r':
            // A raw carriage return would come back as a line feed from any parser.
            out.append(QStringLiteral("&#13;"));
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

QString realText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

void writeValue(QString& out, const QVariant& value, int depth)
{
    const QString indent(depth, u'\t');
    switch (value.typeId()) {
    case QMetaType::QString:
        out += indent + QStringLiteral("<string>") + escaped(value.toString()) + QStringLiteral("</string>\n");
        return;
    case QMetaType::Bool:
        out += indent + (value.toBool() ? QStringLiteral("<true/>\n") : QStringLiteral("<false/>\n"));
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        out += indent + QStringLiteral("<integer>") + QString::number(value.toLongLong())
            + QStringLiteral("</integer>\n");
        return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        out += indent + QStringLiteral("<integer>") + QString::number(value.toULongLong())
            + QStringLiteral("</integer>\n");
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out += indent + QStringLiteral("<real>") + realText(value.toDouble()) + QStringLiteral("</real>\n");
        return;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            throw PropertyListError::cannotSerialize(QStringLiteral("an invalid date"));
        out += indent + QStringLiteral("<date>") + date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
            + QStringLiteral("</date>\n");
        return;
    }
    case QMetaType::QByteArray:
        out += indent + QStringLiteral("<data>") + QString::fromLatin1(value.toByteArray().toBase64())
            + QStringLiteral("</data>\n");
        return;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            out += indent + QStringLiteral("<array/>\n");
            return;
        }
        out += indent + QStringLiteral("<array>\n");
        for (const QVariant& item : items)
            writeValue(out, item, depth + 1);
        out += indent + QStringLiteral("</array>\n");
        return;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap entries = value.toMap();
        if (entries.isEmpty()) {
            out += indent + QStringLiteral("<dict/>\n");
            return;
        }
        out += indent + QStringLiteral("<dict>\n");
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            out += indent + u'\t' + QStringLiteral("<key>") + escaped(it.key()) + QStringLiteral("</key>\n");
            writeValue(out, it.value(), depth + 1);
        }
        out += indent + QStringLiteral("</dict>\n");
        return;
    }
    default:
        throw PropertyListError::cannotSerialize(
            QStringLiteral("a value of type %1 has no property-list form")
                .arg(QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "invalid")));
    }
}

class Parser {
public:
    // Arrays and dictionaries are read recursively; nesting deeper than this is refused rather than allowed to
    // exhaust the stack. Real property lists nest a handful of levels.
    static constexpr int maximumDepth = 256;

    explicit Parser(const QByteArray& bytes)
        : m_reader(bytes)
    {
    }

    QVariant parseDocument()
    {
        if (!m_reader.readNextStartElement())
            fail(QStringLiteral("no root element"));
        QVariant root;
        if (m_reader.name() == u"plist") {
            if (!m_reader.readNextStartElement())
                fail(QStringLiteral("an empty plist element"));
            root = parseValue();
            if (m_reader.readNextStartElement())
                fail(QStringLiteral("more than one value in the plist element"));
        } else {
            root = parseValue();
        }
        while (!m_reader.atEnd()) {
            m_reader.readNext();
            if (m_reader.isStartElement())
                fail(QStringLiteral("content after the root element"));
        }
        if (m_reader.hasError())
            fail(m_reader.errorString());
        return root;
    }

private:
    [[noreturn]] void fail(const QString& detail)
    {
        const QString where
            = QStringLiteral(" (line %1, column %2)")
                  .arg(QString::number(m_reader.lineNumber()), QString::number(m_reader.columnNumber()));
        throw PropertyListError::cannotParse((m_reader.hasError() ? m_reader.errorString() : detail) + where);
    }

    QString text()
    {
        const QString value = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_reader.hasError())
            fail(m_reader.errorString());
        return value;
    }

    // Called with the reader on a value's start element; leaves it on that element's end.
    QVariant parseValue()
    {
        const QStringView name = m_reader.name();
        if (name == u"string")
            return text();
        if (name == u"true" || name == u"false") {
            const bool value = name == u"true";
            if (!text().trimmed().isEmpty())
                fail(QStringLiteral("a boolean with content"));
            return value;
        }
        if (name == u"integer") {
            const QString content = text().trimmed();
            const std::optional<qint64> value = parseDecimalInt64(content);
            if (!value)
                fail(QStringLiteral("an integer that does not parse: ") + content);
            return QVariant::fromValue(*value);
        }
        if (name == u"real")
            return parseReal(text().trimmed());
        if (name == u"date") {
            const QString content = text().trimmed();
            static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
            QDateTime date;
            if (form.match(content).hasMatch())
                date = QDateTime::fromString(content, Qt::ISODate);
            if (!date.isValid())
                fail(QStringLiteral("a date that does not parse: ") + content);
            return date.toUTC();
        }
        if (name == u"data") {
            const auto decoded
                = QByteArray::fromBase64Encoding(text().remove(QRegularExpression(QStringLiteral("\\s"))).toLatin1(),
                    QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                fail(QStringLiteral("data that is not base64"));
            return *decoded;
        }
        if (name == u"array") {
            const Nesting nesting(*this);
            QVariantList items;
            while (m_reader.readNextStartElement())
                items.append(parseValue());
            if (m_reader.hasError())
                fail(m_reader.errorString());
            return items;
        }
        if (name == u"dict") {
            const Nesting nesting(*this);
            QVariantMap entries;
            while (m_reader.readNextStartElement()) {
                if (m_reader.name() != u"key")
                    fail(QStringLiteral("a dictionary value without a key"));
                const QString key = text();
                if (!m_reader.readNextStartElement())
                    fail(QStringLiteral("a dictionary key without a value"));
                entries.insert(key, parseValue());
            }
            if (m_reader.hasError())
                fail(m_reader.errorString());
            return entries;
        }
        fail(QStringLiteral("an unknown element <") + name.toString() + u'>');
    }

    QVariant parseReal(const QString& content)
    {
        if (content == u"nan")
            return std::nan("");
        if (content == u"+infinity" || content == u"infinity")
            return HUGE_VAL;
        if (content == u"-infinity")
            return -HUGE_VAL;
        bool ok = false;
        const double value = content.toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("a real that does not parse: ") + content);
        return value;
    }

    // One level of array or dictionary while it is being read.
    class Nesting {
    public:
        explicit Nesting(Parser& parser)
            : m_parser(parser)
        {
            if (++m_parser.m_depth > maximumDepth)
                m_parser.fail(
                    QStringLiteral("arrays and dictionaries nested more than %1 levels deep").arg(maximumDepth));
        }
        ~Nesting() { --m_parser.m_depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& m_parser;
    };

    QXmlStreamReader m_reader;
    int m_depth = 0;
};

} // namespace

QByteArray PropertyListXml::serialize(const QVariant& root)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                 "<plist version=\"1.0\">\n");
    writeValue(out, root, 0);
    out += QStringLiteral("</plist>\n");
    return out.toUtf8();
}

QVariant PropertyListXml::parse(const QByteArray& bytes)
{
    return Parser(bytes).parseDocument();
}

} // namespace tarnwick
