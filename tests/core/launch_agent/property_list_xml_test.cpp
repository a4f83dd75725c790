#include "core/launch_agent/property_list_error.h"
#include "core/launch_agent/property_list_xml.h"

#include <QDateTime>
#include <QSize>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(PropertyListXml, EveryValueTypeRoundTrips)
{
    const QVariantMap root {
        { QStringLiteral("text"), QStringLiteral("plain") },
        { QStringLiteral("yes"), true },
        { QStringLiteral("no"), false },
        { QStringLiteral("count"), QVariant::fromValue(Q_INT64_C(-9007199254740993)) },
        { QStringLiteral("ratio"), 0.1 },
        { QStringLiteral("when"), QDateTime(QDate(2026, 1, 15), QTime(12, 0, 5), Qt::UTC) },
        { QStringLiteral("bytes"), QByteArray("\x00\x01\xfe\xff", 4) },
        { QStringLiteral("list"), QVariantList { QStringLiteral("a"), 2, QVariantList {} } },
        { QStringLiteral("nested"), QVariantMap { { QStringLiteral("Hour"), 3 } } },
        { QStringLiteral("empty"), QVariantMap {} },
        { QStringLiteral("blank"), QString() },
    };
    const QVariant parsed = PropertyListXml::parse(PropertyListXml::serialize(root));
    ASSERT_EQ(parsed.typeId(), QMetaType::QVariantMap);
    const QVariantMap map = parsed.toMap();
    EXPECT_EQ(map.value(QStringLiteral("text")).toString(), QStringLiteral("plain"));
    EXPECT_EQ(map.value(QStringLiteral("yes")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(map.value(QStringLiteral("yes")).toBool());
    EXPECT_FALSE(map.value(QStringLiteral("no")).toBool());
    EXPECT_EQ(map.value(QStringLiteral("count")).toLongLong(), Q_INT64_C(-9007199254740993));
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("ratio")).toDouble(), 0.1);
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), root.value(QStringLiteral("when")).toDateTime());
    EXPECT_EQ(map.value(QStringLiteral("bytes")).toByteArray(), QByteArray("\x00\x01\xfe\xff", 4));
    const QVariantList list = map.value(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toLongLong(), 2);
    EXPECT_EQ(map.value(QStringLiteral("nested")).toMap().value(QStringLiteral("Hour")).toLongLong(), 3);
    EXPECT_TRUE(map.value(QStringLiteral("empty")).toMap().isEmpty());
    EXPECT_EQ(map.value(QStringLiteral("blank")).toString(), QString());
}

TEST(PropertyListXml, StringsAndKeysAreEscaped)
{
    const std::vector<QString> texts {
        QStringLiteral("a & b"),
        QStringLiteral("</string><true/><string>"),
        QStringLiteral("]]> and <![CDATA[ x ]]>"),
        QStringLiteral("&amp; stays literal"),
        QStringLiteral("quotes \" and ' apostrophes"),
        QStringLiteral("line\r\nbreaks\rand\ttabs\n"),
        QStringLiteral("  leading and trailing  "),
        QStringLiteral("emoji \U0001F600 and \u00e9"),
        QStringLiteral("<!ENTITY x \"y\"> &x;"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QVariantMap root { { text, text }, { QStringLiteral("list"), QStringList { text } } };
        const QByteArray xml = PropertyListXml::serialize(root);
        // The document stays well-formed XML whatever the strings hold.
        QXmlStreamReader reader(xml);
        while (!reader.atEnd())
            reader.readNext();
        ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << xml.constData();

        const QVariantMap parsed = PropertyListXml::parse(xml).toMap();
        EXPECT_EQ(parsed.value(text).toString(), text);
        EXPECT_EQ(parsed.value(QStringLiteral("list")).toList().value(0).toString(), text);
        EXPECT_EQ(parsed.size(), 2);
    }
}

TEST(PropertyListXml, RefusesWhatXmlCannotCarry)
{
    for (const QString& text : { QStringLiteral("bell\u0007"), QString(QChar(0)), QString(QChar(0xD800)) }) {
        EXPECT_THROW(PropertyListXml::serialize(QVariantMap { { QStringLiteral("k"), text } }), PropertyListError);
        EXPECT_THROW(PropertyListXml::serialize(QVariantMap { { text, 1 } }), PropertyListError);
    }
    EXPECT_THROW(PropertyListXml::serialize(QVariantMap { { QStringLiteral("k"), QVariant::fromValue(QSize(1, 2)) } }),
        PropertyListError);
}

TEST(PropertyListXml, MalformedDocumentsFailToParse)
{
    const std::vector<const char*> documents {
        "",
        "not xml at all",
        "<plist version=\"1.0\"><dict><key>a</key></dict></plist>",
        "<plist version=\"1.0\"><dict><string>x</string></dict></plist>",
        "<plist version=\"1.0\"><integer>12x</integer></plist>",
        "<plist version=\"1.0\"><date>yesterday</date></plist>",
        "<plist version=\"1.0\"><data>***</data></plist>",
        "<plist version=\"1.0\"><banana/></plist>",
        "<plist version=\"1.0\"><dict><key>a</key><string>x</dict></plist>",
        "<plist version=\"1.0\"><string>a</string><string>b</string></plist>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        EXPECT_THROW(PropertyListXml::parse(QByteArray(document)), PropertyListError);
    }
}

namespace {

QByteArray nested(int depth, const char* open, const char* close)
{
    QByteArray document = "<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        document += open;
    document += "<string>deep</string>";
    for (int i = 0; i < depth; ++i)
        document += close;
    return document + "</plist>";
}

} // namespace

TEST(PropertyListXml, NestingIsReadUpToTheLimitAndRefusedBeyondIt)
{
    struct Case {
        const char* name;
        const char* open;
        const char* close;
    };
    for (const Case& c :
        { Case { "arrays", "<array>", "</array>" }, Case { "dictionaries", "<dict><key>k</key>", "</dict>" } }) {
        SCOPED_TRACE(c.name);
        QVariant value = PropertyListXml::parse(nested(256, c.open, c.close));
        for (int level = 0; level < 256; ++level) {
            ASSERT_TRUE(value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap);
            value = value.typeId() == QMetaType::QVariantList ? value.toList().value(0)
                                                              : value.toMap().value(QStringLiteral("k"));
        }
        EXPECT_EQ(value.toString(), u"deep");

        for (const int depth : { 257, 1'000'000 }) {
            SCOPED_TRACE(depth);
            try {
                PropertyListXml::parse(nested(depth, c.open, c.close));
                ADD_FAILURE() << "parsed";
            } catch (const PropertyListError& error) {
                EXPECT_EQ(error.errorCase(), PropertyListError::Case::cannotParse);
                EXPECT_TRUE(error.description().contains(u"nested")) << error.description().toStdString();
            }
        }
    }
}
