/*
 * Turns a local entry's raw name bytes into text in two ways. `decoded` answers the whole name,
 * but only when all of its bytes are valid UTF-8. `escaped` walks the bytes one UTF-8 sequence at
 * a time for display, so even a damaged name can be shown. `notUtf8Reason` builds the error a run
 * records for an entry whose name is not UTF-8. Both text paths go through `textOf`, so a leading
 * byte-order mark stays part of the name.
 */
#include "app/engine/backup/local_entry_name.h"

#include "app/engine/errors/make_tarnwick_error.h"

#include <QStringDecoder>

namespace tarnwick {

namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
qsizetype sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// QString::fromUtf8 drops a leading byte-order mark, and the name without it would be another file's.
QString textOf(QByteArrayView validUtf8)
{
    if (!validUtf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(validUtf8);
    // ConvertInitialBom makes the decoder turn the initial mark into a character instead of
    // skipping it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(validUtf8);
}

} // namespace

std::optional<QString> LocalEntryName::decoded(QByteArrayView bytes)
{
    if (!bytes.isValidUtf8())
        return std::nullopt;
    return textOf(bytes);
}

QString LocalEntryName::escaped(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes.at(at));
        const qsizetype length = sequenceLength(lead);
        // A sequence is copied whole only when its lead byte starts one, all of its bytes are
        // present, and together they are valid UTF-8; otherwise only the lead byte is escaped and
        // the walk moves on one byte. Example: for 0x61 0xE9 0x62, "a" is copied; 0xE9 claims 3
        // bytes but only 2 remain, so it becomes "\xE9" (0xE9 >> 4 is E, 0xE9 & 0xF is 9); then
        // "b" is copied.
        if (length > 0 && at + length <= bytes.size() && bytes.sliced(at, length).isValidUtf8()) {
            text += textOf(bytes.sliced(at, length));
            at += length;
            continue;
        }
        static constexpr char hexDigits[] = "0123456789ABCDEF";
        text += QLatin1String("\\x");
        text += QLatin1Char(hexDigits[lead >> 4]);
        text += QLatin1Char(hexDigits[lead & 0xF]);
        ++at;
    }
    return text;
}

std::exception_ptr LocalEntryName::notUtf8Reason(bool isFolder)
{
    const QString reason
        = QStringLiteral("the %1 name is not valid UTF-8, so it cannot be stored in the cloud; rename it to back it up")
              .arg(isFolder ? QLatin1String("folder") : QLatin1String("file"));
    return std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::localFile, reason));
}

} // namespace tarnwick
