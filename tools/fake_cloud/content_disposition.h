#pragma once

#include <QMap>
#include <QString>

namespace tarnwick::fakecloud {

// The parameters of a Content-Disposition value ("form-data; name=\"file\"; filename=\"a \\\"b\\\".txt\""), names in
// lower case. Quoted values may hold ";" and backslash escapes; a value without quotes ends at the next ";".
QMap<QString, QString> contentDispositionParameters(const QString& value);

} // namespace tarnwick::fakecloud
