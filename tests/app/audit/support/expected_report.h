#pragma once

#include "app/audit/records/backup_audit_report.h"
#include "tests/app/audit/support/fake_restore_driver.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

// Checks a report of the sample account file by file: every file once, under its root, with its name, local path,
// relative path and its three revisions before the cutoff (newest first, labelled and sized as the account made
// them), and the report's totals and orderings.
void expectSampleReport(const BackupAuditReport& report, const SampleAccount& account, const QString& docsRoot);

// The report without what differs between two runs of one job (dates, disclaimer, viewed flag).
QJsonObject comparable(const BackupAuditReport& report);

} // namespace tarnwick::test
