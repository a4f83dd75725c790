#pragma once

#include <QStringList>

class QAccessibleInterface;
class QQuickWindow;

namespace tarnwick::test {

// What a screen reader misses in `window`, read through the window's accessibility tree as an assistive tool reads
// it (with accessibility switched on first): each visible text that no node of the tree reads (neither its own node
// nor the control that shows it), and each control there without a name that says what it does. Empty when a
// screen-reader user hears everything the window shows.
QStringList screenReaderFaults(QQuickWindow* window);

// The first node of `window`'s accessibility tree named `name`, as a screen reader finds it; nullptr when none is.
QAccessibleInterface* screenReaderNode(QQuickWindow* window, const QString& name);

} // namespace tarnwick::test
