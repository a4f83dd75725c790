#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

namespace tarnwick {

enum class AppMessageLevel { info, success, warning, error };

// One banner: its text, style and how long it stays up.
struct AppMessage {
    QUuid id;
    QString text;
    AppMessageLevel level = AppMessageLevel::info;
    double duration = 0; // seconds

    bool operator==(const AppMessage&) const = default;
};

} // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::AppMessage)
