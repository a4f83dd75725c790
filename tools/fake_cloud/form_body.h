#pragma once

#include "tools/fake_cloud/exchange.h"

#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick::fakecloud {

// Decodes "a=1&b=two+words" (application/x-www-form-urlencoded): '+' is a space, %XX a byte of UTF-8.
QMap<QString, QString> decodeForm(const QByteArray& body);

// The request body as a form; nullopt when the Content-Type is not a form or the body did not arrive whole.
std::optional<QMap<QString, QString>> readForm(Exchange& exchange);

// The parameters of a request that may carry them in the query string, in a form body, or both (a parameter in both
// counts from the body). A body that is there must be a form; nullopt when it is not, or did not arrive whole.
std::optional<QMap<QString, QString>> readQueryAndForm(Exchange& exchange);

} // namespace tarnwick::fakecloud
