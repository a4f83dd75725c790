#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick {

// The first web address in a text, as the activity reports show the link of an export: "http://" or "https://" (in
// any letter case, not glued to a word before it) up to the first space, control character, quote or angle
// bracket, less the punctuation that ends a sentence. Only an http or https address with a host is a link: another
// scheme ("javascript:", "file:", "data:"), a bare "https://" or an address that does not parse is none, and the
// search goes on after it.
std::optional<QUrl> firstLink(const QString& text);

} // namespace tarnwick
