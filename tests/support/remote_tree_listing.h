#pragma once

#include <QJsonObject>
#include <QStringList>

namespace tarnwick::test {

// The fake cloud's tree of one folder (its control API's "tree" answer) as sorted lines below it: "name/" for a
// folder, "name size ×versions" for a file, so a whole remote tree compares in one EXPECT_EQ.
QStringList remoteTreeListing(const QJsonObject& folder);

} // namespace tarnwick::test
