#include "tests/app/shell/screen_reader_walk.h"

#include <QAccessible>
#include <QHash>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <algorithm>

namespace tarnwick::test {

namespace {

// What a voice says of a text: its words, without the symbols of the icon font (private-use characters), which a
// screen reader cannot say.
QString spoken(const QString& text)
{
    QList<uint> kept = text.toUcs4();
    kept.removeIf([](uint code) { return QChar::category(char32_t(code)) == QChar::Other_PrivateUse; });
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size()).simplified();
}

// What the tree says of one object.
struct Node {
    QAccessible::Role role = QAccessible::NoRole;
    QAccessible::State state;
    QString name;
    QString value;
    QString description;

    bool says(const QString& text) const
    {
        return spoken(name).contains(text) || spoken(value).contains(text) || spoken(description).contains(text);
    }
    // Qt keeps the name of a password field empty; its description (the placeholder) says what it is for.
    bool isNamed() const { return !spoken(name).isEmpty() || (state.passwordEdit && !spoken(description).isEmpty()); }
};
using Tree = QHash<const QObject*, Node>;

// The roles of nodes a user acts on; a screen reader announces each by its name.
bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
        return true;
    default:
        return false;
    }
}

// Qt Quick items a user acts on, whatever the tree makes of them.
bool isControlItem(const QQuickItem* item)
{
    if (item->inherits("QQuickTextEdit"))
        return !item->property("readOnly").toBool();
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSpinBox")
        || item->inherits("QQuickSlider") || item->inherits("QQuickTextInput");
}

// Whatever the window draws as clickable shows the pointing hand: a mouse area or a hover handler of an item.
bool showsPointingHand(const QQuickItem* item)
{
    const auto pointing = [](const QObject* object) {
        return object->property("enabled").toBool()
            && object->property("cursorShape").value<Qt::CursorShape>() == Qt::PointingHandCursor;
    };
    if (item->inherits("QQuickMouseArea") && pointing(item))
        return true;
    const QObjectList children = item->children();
    return std::any_of(children.cbegin(), children.cend(),
        [&](const QObject* child) { return child->inherits("QQuickHoverHandler") && pointing(child); });
}

void collect(QAccessibleInterface* node, Tree& tree)
{
    if (!node || !node->isValid())
        return;
    if (const QObject* object = node->object()) {
        if (tree.contains(object))
            return;
        tree.insert(object,
            { node->role(), node->state(), node->text(QAccessible::Name), node->text(QAccessible::Value),
                node->text(QAccessible::Description) });
    }
    for (int index = 0; index < node->childCount(); ++index)
        collect(node->child(index), tree);
}

// Whether a sighted user sees `item`: it and every item above it are visible and not fully transparent.
bool isShown(const QQuickItem* item)
{
    for (; item; item = item->parentItem()) {
        if (!item->isVisible() || qFuzzyIsNull(item->opacity()))
            return false;
    }
    return true;
}

// The text a sighted user reads in a text item, without the markup of a styled text.
QString shownText(const QQuickItem* item)
{
    const QString text = item->property("text").toString();
    const int format = item->property("textFormat").toInt();
    // Text.PlainText is 0, Text.AutoText 2 (rich only when it looks like markup).
    const bool styled = format == 0 ? false : format == 2 ? Qt::mightBeRichText(text) : true;
    return spoken(styled ? QTextDocumentFragment::fromHtml(text).toPlainText() : text);
}

// Where `item` comes from, for a reader of a failure.
QString origin(const QQuickItem* item)
{
    const QQmlContext* context = qmlContext(item);
    const QString file = context ? context->baseUrl().fileName() : QString();
    return QString::fromLatin1(item->metaObject()->className()) + (file.isEmpty() ? QString() : u" in " + file);
}

// The node that reads `item`: its own, else that of the nearest item above it in the tree.
const Node* readingNode(const QQuickItem* item, const Tree& tree)
{
    for (; item; item = item->parentItem()) {
        const auto found = tree.constFind(item);
        if (found != tree.cend())
            return &found.value();
    }
    return nullptr;
}

// A text is read by its own node, or by the control that shows it as its label (a control's name holds its visible
// label, so that a user who speaks the label reaches the control), or by an element its owner named in its own
// words (a badge "9+" read as "12 unread audit reports").
bool isRead(const QQuickItem* text, const QString& shown, const Tree& tree)
{
    const Node* node = readingNode(text, tree);
    if (!node)
        return false;
    if (tree.contains(text) || isControlRole(node->role))
        return node->says(shown);
    return node->isNamed();
}

void checkItem(const QQuickItem* item, const Tree& tree, QStringList& faults)
{
    static const QRegularExpression wordy(QStringLiteral("[\\p{L}\\p{N}]"));
    if (item->inherits("QQuickText") || (item->inherits("QQuickTextEdit") && item->property("readOnly").toBool())) {
        const QString shown = shownText(item);
        // A glyph alone (a bullet, an ellipsis) says nothing to read.
        if (shown.contains(wordy) && !isRead(item, shown, tree))
            faults.append(u"text \"" + shown + u"\" (" + origin(item) + u") is not read");
    }
    if (isControlItem(item) && item->isEnabled() && !tree.contains(item))
        faults.append(u"control " + origin(item) + u" is not in the accessibility tree");
    if (showsPointingHand(item) && item->isEnabled()) {
        const Node* node = readingNode(item, tree);
        if (!node || !isControlRole(node->role))
            faults.append(u"clickable " + origin(item) + u" is not a control of the accessibility tree");
    }
}

void checkItems(const QQuickItem* item, const Tree& tree, QStringList& faults)
{
    if (!isShown(item))
        return;
    checkItem(item, tree, faults);
    for (const QQuickItem* child : item->childItems())
        checkItems(child, tree, faults);
}

QAccessibleInterface* findNamed(QAccessibleInterface* node, const QString& name)
{
    if (!node || !node->isValid())
        return nullptr;
    if (node->text(QAccessible::Name) == name)
        return node;
    for (int index = 0; index < node->childCount(); ++index) {
        if (QAccessibleInterface* found = findNamed(node->child(index), name))
            return found;
    }
    return nullptr;
}

} // namespace

QAccessibleInterface* screenReaderNode(QQuickWindow* window, const QString& name)
{
    QAccessible::setActive(true);
    return findNamed(QAccessible::queryAccessibleInterface(window), name);
}

QStringList screenReaderFaults(QQuickWindow* window)
{
    // As when a screen reader starts: the controls that exist join the tree.
    QAccessible::setActive(true);
    Tree tree;
    collect(QAccessible::queryAccessibleInterface(window), tree);

    QStringList faults;
    checkItems(window->contentItem(), tree, faults);
    for (auto node = tree.cbegin(); node != tree.cend(); ++node) {
        const auto* item = qobject_cast<const QQuickItem*>(node.key());
        if (item && isShown(item) && isControlRole(node->role) && !node->isNamed())
            faults.append(u"control " + origin(item) + u" has no name");
    }
    return faults;
}

} // namespace tarnwick::test
