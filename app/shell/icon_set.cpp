#include "app/shell/icon_set.h"

#include "app/services/app_logger.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>

#include <mutex>

namespace tarnwick {

namespace {

const QString packageFolder = QStringLiteral("/usr/share/fonts-materialdesignicons-webfont");
const QString fontFile = packageFolder + QStringLiteral("/fonts/materialdesignicons-webfont.ttf");
const QString nameTable = packageFolder + QStringLiteral("/scss/_variables.scss");
const QString fontFamily = QStringLiteral("Material Design Icons");

// The views' symbol names and the icon of the set that stands for each.
const QHash<QString, QString>& symbolMap()
{
    static const QHash<QString, QString> map = {
        { QStringLiteral("AppIcon"), QStringLiteral("backup-restore") },
        { QStringLiteral("Tarnwick-NSStatusBarIcon"), QStringLiteral("backup-restore") },
        { QStringLiteral("externaldrive.fill"), QStringLiteral("harddisk") },
        { QStringLiteral("doc.plaintext"), QStringLiteral("file-document") },
        { QStringLiteral("checklist.checked"), QStringLiteral("clipboard-check") },
        { QStringLiteral("calendar"), QStringLiteral("calendar") },
        { QStringLiteral("arrow.uturn.backward"), QStringLiteral("undo") },
        { QStringLiteral("gearshape"), QStringLiteral("settings") },
        { QStringLiteral("gearshape.fill"), QStringLiteral("settings") },
        { QStringLiteral("xmark"), QStringLiteral("close") },
        { QStringLiteral("minus"), QStringLiteral("minus") },
        { QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("arrow-expand") },
        { QStringLiteral("checkmark"), QStringLiteral("check") },
        { QStringLiteral("checkmark.circle.fill"), QStringLiteral("check-circle") },
        { QStringLiteral("xmark.octagon.fill"), QStringLiteral("close-octagon") },
        { QStringLiteral("questionmark.circle.fill"), QStringLiteral("help-circle") },
        { QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("alert") },
        { QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("alert-octagon") },
        { QStringLiteral("clock"), QStringLiteral("clock") },
        { QStringLiteral("trash.fill"), QStringLiteral("delete") },
        { QStringLiteral("key.fill"), QStringLiteral("key") },
        { QStringLiteral("lock.fill"), QStringLiteral("lock") },
        { QStringLiteral("bookmark.fill"), QStringLiteral("bookmark") },
        { QStringLiteral("doc.fill"), QStringLiteral("file-document") },
        { QStringLiteral("externaldrive.fill.badge.checkmark"), QStringLiteral("cloud-check") },
        { QStringLiteral("folder"), QStringLiteral("folder-outline") },
        { QStringLiteral("folder.fill"), QStringLiteral("folder") },
        { QStringLiteral("doc"), QStringLiteral("file-outline") },
        { QStringLiteral("chevron.up"), QStringLiteral("chevron-up") },
        { QStringLiteral("chevron.down"), QStringLiteral("chevron-down") },
        { QStringLiteral("chevron.right"), QStringLiteral("chevron-right") },
        { QStringLiteral("square.and.arrow.up"), QStringLiteral("export") },
        { QStringLiteral("arrow.clockwise"), QStringLiteral("refresh") },
        { QStringLiteral("arrow.down"), QStringLiteral("arrow-down") },
        { QStringLiteral("externaldrive.badge.icloud"), QStringLiteral("cloud-check") },
        { QStringLiteral("externaldrive.trianglebadge.exclamationmark"), QStringLiteral("cloud-outline-off") },
        { QStringLiteral("plus.circle.fill"), QStringLiteral("plus-circle") },
        { QStringLiteral("minus.circle"), QStringLiteral("minus-circle") },
        { QStringLiteral("trash"), QStringLiteral("delete") },
        { QStringLiteral("arrow.up"), QStringLiteral("arrow-up") },
        { QStringLiteral("clock.fill"), QStringLiteral("clock") },
        { QStringLiteral("arrow.clockwise.circle.fill"), QStringLiteral("refresh") },
        { QStringLiteral("checkmark.shield.fill"), QStringLiteral("shield") },
        { QStringLiteral("checkmark.shield"), QStringLiteral("shield-outline") },
        { QStringLiteral("line.3.horizontal"), QStringLiteral("menu") },
        { QStringLiteral("info.circle"), QStringLiteral("information-outline") },
        { QStringLiteral("keyboard"), QStringLiteral("keyboard-outline") },
        { QStringLiteral("power"), QStringLiteral("power") },
    };
    return map;
}

} // namespace

IconSet::IconSet(QObject* parent)
    : QObject(parent)
{
    ensureFontLoaded();
}

IconSet* IconSet::create(QQmlEngine*, QJSEngine*)
{
    return new IconSet();
}

bool IconSet::ensureFontLoaded()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        if (QFontDatabase::families().contains(fontFamily)) {
            loaded = true;
            return;
        }
        loaded = QFontDatabase::addApplicationFont(fontFile) >= 0;
        if (!loaded) {
            AppLogger::log(QStringLiteral("[AppDelegate] The icon font is missing (install "
                                          "fonts-materialdesignicons-webfont); icons are not drawn"),
                LogLevel::Warn);
        }
    });
    return loaded;
}

QString IconSet::family()
{
    return fontFamily;
}

const QHash<QString, char32_t>& IconSet::codePoints()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> result;
        QFile file(nameTable);
        if (!file.open(QIODevice::ReadOnly))
            return result;
        static const QRegularExpression entry(QStringLiteral("\"([a-z0-9-]+)\"\\s*:\\s*([0-9A-Fa-f]+)"));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = entry.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            bool ok = false;
            const uint value = match.captured(2).toUInt(&ok, 16);
            if (ok)
                result.insert(match.captured(1), char32_t(value));
        }
        return result;
    }();
    return table;
}

QString IconSet::iconName(const QString& symbolName)
{
    return symbolMap().value(symbolName);
}

QStringList IconSet::symbolNames()
{
    return symbolMap().keys();
}

char32_t IconSet::codePoint(const QString& name)
{
    return codePoints().value(name, 0);
}

QString IconSet::glyph(const QString& symbolName)
{
    const char32_t code = codePoint(iconName(symbolName));
    if (code == 0)
        return QString();
    return QString::fromUcs4(&code, 1);
}

QIcon IconSet::renderedIcon(const QString& symbolName, const QColor& color, const QColor& background)
{
    ensureFontLoaded();
    QIcon icon;
    for (int size : { 16, 22, 32, 48, 64, 128, 256 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        if (background.isValid() && background.alpha() > 0) {
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
            painter.fillPath(path, background);
        }
        QFont font(family());
        font.setPixelSize(background.isValid() && background.alpha() > 0 ? int(size * 0.7) : size);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph(symbolName));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon IconSet::applicationIcon()
{
    // The icon the desktop entry names, where an installation put it in the icon theme; drawn from the set else.
    return QIcon::fromTheme(
        QStringLiteral("tarnwick"), renderedIcon(QStringLiteral("AppIcon"), Qt::white, QColor(37, 99, 235)));
}

QIcon IconSet::statusItemIcon(bool darkPanel)
{
    // A panel's colour is not known for sure: the glyph in the colour that suits the panel the desktop's look
    // suggests, ringed in the opposite one, stays readable on light and dark panels alike.
    ensureFontLoaded();
    const QColor fill = darkPanel ? QColor(240, 240, 240) : QColor(40, 40, 40);
    const QColor ring = darkPanel ? QColor(0, 0, 0, 170) : QColor(255, 255, 255, 200);
    QIcon icon;
    for (int size : { 16, 22, 24, 32, 48, 64 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font(family());
        font.setPixelSize(int(size * 0.86));
        QPainterPath glyphPath;
        glyphPath.addText(0, 0, font, glyph(QStringLiteral("Tarnwick-NSStatusBarIcon")));
        glyphPath.translate(QRectF(0, 0, size, size).center() - glyphPath.boundingRect().center());
        painter.strokePath(
            glyphPath, QPen(ring, std::max(1.5, size / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.fillPath(glyphPath, fill);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tarnwick
