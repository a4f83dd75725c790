// The Box resumable uploader against the fake's upload host: the four roads, sessions cut to Box's part size,
// resumption from the listed parts (also after the uploading process was killed), the commit's wait, and the saved
// state over failures.

#include "box_test_support.h"

#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/box/box_part_pipeline.h"
#include "app/providers/box/box_resumable_uploader.h"
#include "app/providers/box/idle_sleep_inhibitor.h"
#include "core/error.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tarnwick::test {
namespace {

constexpr qint64 mebibyte = 1024 * 1024;

// The tests rely on files of 20 MiB and more going through a session and smaller ones going in one
// request, which matches the last value here. The fourth value caps the parts in flight and is
// lowered to 2 in the child process.
BoxResumableUploader::UploadConfig testConfig(int maxConcurrentChunks = 5)
{
    // Chunks of 5 MiB asked for; the fake's sessions answer parts of 1 MiB.
    return BoxResumableUploader::UploadConfig(5 * mebibyte, 2, 0.0, maxConcurrentChunks, 20 * mebibyte);
}

// Runs the callback and returns the description of a thrown Error, or an empty string when nothing
// throws. Any other exception type passes through, so tests that only need to know an upload
// failed check that the text is not empty.
QString errorText(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Error& error) {
        return error.description();
    }
    return QString();
}

// Uploads one file as a child process would after a relaunch: args are the file, the folder and the token.
TARNWICK_CHILD_PROCESS(boxUpload)
{
    try {
        // Same call as the fixture's upload, but with no progress callback and no existing item,
        // so each run either resumes from the saved state or starts a new file.
        const QString id = runTask(BoxResumableUploader::uploadFile(args.value(0), QFileInfo(args.value(0)).fileName(),
            args.value(1), args.value(2), testConfig(2), {}, std::nullopt, std::nullopt));
        // The state store writes later on its own; flushing here puts the finished upload's state
        // on disk before the process ends.
        ResumableUploadStateStore::shared().flushNow();
        // The parent reads this line back as the uploaded item's id, so nothing else may go to
        // standard output.
        std::fprintf(stdout, "%s\n", id.toUtf8().constData());
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upload failed: %s\n", error.what());
        // A nonzero exit makes the parent's check on waitForChild fail.
        return 1;
    }
}

// Each test uploads into a fresh folder "up" seeded under the root folder "0". It installs an
// inhibitor on a connection named "no bus" as the shared one, so the uploader's holds are counted
// without reaching logind.
class BoxUploader : public BoxCloudTest {
protected:
    BoxUploader()
        : token(boxToken())
        , parent(seed(QStringLiteral("0"),
              { QJsonObject { { QStringLiteral("name"), QStringLiteral("up") }, { QStringLiteral("folder"), true } } })
                     .first()
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toString())
        , inhibitor(QDBusConnection(QStringLiteral("no bus")), QStringLiteral("test"))
    {
        IdleSleepInhibitor::setSharedForTesting(&inhibitor);
    }

    // Clears the shared pointer before the member inhibitor is destroyed, so nothing reaches it
    // afterwards.
    ~BoxUploader() override { IdleSleepInhibitor::setSharedForTesting(nullptr); }

    QString path(const QString& name) const { return local.filePath(name); }

    // Passing the id of an item already uploaded makes this a new version of it. Each progress
    // report is logged together with the inhibitor's hold count at that moment, which is how tests
    // see whether a hold was taken.
    QString upload(const QString& file, std::optional<QString> existing = std::nullopt,
        BoxResumableUploader::UploadConfig config = testConfig())
    {
        return runTask(BoxResumableUploader::uploadFile(
            file, QFileInfo(file).fileName(), parent, token, config,
            [this](double fraction) {
                reports.append(fraction);
                holdsSeen.append(inhibitor.holdCount());
            },
            existing, std::nullopt));
    }

    // Opens a session for the file and sends the parts of the given indices, as an interrupted upload left them.
    QString interruptedSession(const QString& file, const QList<int>& sentParts, QList<BoxCommitPart>* sent = nullptr)
    {
        // Clears the caller's list so it holds only this session's parts, in the order they were
        // sent, which need not be index order.
        if (sent)
            sent->clear();
        const QByteArray bytes = readAll(file);
        // The session is asked for 5 MiB parts, but session.partSize is what the fake answered, so
        // the offsets below use it and not the asked size.
        const BoxResumableUploader::UploadSession session = runTask(BoxResumableUploader::createUploadSession(
            QFileInfo(file).fileName(), parent, bytes.size(), 5 * mebibyte, token));
        for (int index : sentParts) {
            // mid clips at the end of the data, so the last part is short: for 3 MiB + 1 bytes
            // with 1 MiB parts, index 3 gives one byte.
            const QByteArray part = bytes.mid(index * session.partSize, session.partSize);
            // The answered digest in hex must match the local one, so a part that arrived damaged
            // stops the test here.
            const BoxCommitPart answered
                = runTask(BoxResumableUploader::uploadChunk(session.id, part, index * session.partSize,
                    BoxResumableUploader::sha1Base64(part), token, 0, 0, bytes.size(), std::nullopt));
            EXPECT_EQ(answered.sha1, BoxResumableUploader::sha1Hex(part));
            if (sent)
                sent->append(answered);
        }
        return session.id;
    }

    // Writes the record an interrupted upload would leave: the file's current size, the given
    // modification time, the session id and the offset reached.
    void saveState(const QString& file, const QString& sessionID, qint64 offset, std::optional<QDateTime> modified)
    {
        ResumableUploadStateStore::UploadState state;
        state.filePath = file;
        state.fileSize = QFileInfo(file).size();
        state.lastModified = modified;
        state.sessionURLString = sessionID;
        state.uploadedOffset = offset;
        state.lastSaved = QDateTime::currentDateTimeUtc();
        ResumableUploadStateStore::shared().save(state);
    }

    // Whole seconds in UTC; ASameSizeEditOrAChangedSizeStartsOver saves this minus 60 s so the
    // file looks edited after the save.
    static QDateTime modified(const QString& file)
    {
        return QDateTime::fromSecsSinceEpoch(QFileInfo(file).lastModified().toSecsSinceEpoch(), Qt::UTC);
    }

    // A file that cannot be opened reads as empty. The killed-upload test relies on this while the
    // state file does not exist yet, since empty JSON yields offset 0 and the wait goes on.
    static QByteArray readAll(const QString& file)
    {
        QFile opened(file);
        return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
    }

    QString token;
    QString parent;
    IdleSleepInhibitor inhibitor;
    QTemporaryDir local;
    // Filled by upload's callback and cleared by tests that upload more than once, so each case
    // checks only its own reports.
    QList<double> reports;
    QList<int> holdsSeen;
};

TEST_F(BoxUploader, EachRoadPutsTheBytesWhereTheyBelong)
{
    struct Case {
        const char* name;
        qint64 size;
        bool newVersion;
        const char* route;
        int parts; // parts sent through a session
        // Only the session roads are expected to take an idle-sleep hold.
        bool holdsIdleSleep;
    };
    // Part counts at 1 MiB parts: 21 MiB + 5 bytes is 21 whole parts plus a 5-byte one, 22 in all,
    // and exactly 20 MiB is 20 parts. The two version cases sit on either side of the 20 MiB line.
    const std::vector<Case> cases {
        { "small new file", 1000, false, "box.upload.file", 0, false },
        { "new file in a resumable session", 21 * mebibyte + 5, false, "box.sessions.create", 22, true },
        { "small new version", 20 * mebibyte - 1, true, "box.upload.version", 0, false },
        { "new version in a session", 20 * mebibyte, true, "box.sessions.createVersion", 20, true },
        { "empty new file", 0, false, "box.upload.file", 0, false },
        { "empty new version", 0, true, "box.upload.version", 0, false },
    };
    // Each case gets its own file name and fresh contents. The name uses the pattern before it is
    // raised, and a new-version case raises it twice so the replacing bytes differ from the first
    // upload's.
    quint32 pattern = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counters are reset so requests() sees only this case's calls.
        cloud.control("DELETE", QStringLiteral("/counters"));
        reports.clear();
        holdsSeen.clear();
        const QString file = path(QStringLiteral("f%1.bin").arg(pattern));
        std::optional<QString> existing;
        // A new version needs an item to replace, so a 10-byte file is uploaded first and its
        // reports, holds and requests are discarded.
        if (c.newVersion) {
            writePatternFile(file, 10, ++pattern);
            existing = upload(file);
            reports.clear();
            holdsSeen.clear();
            cloud.control("DELETE", QStringLiteral("/counters"));
        }
        writePatternFile(file, c.size, ++pattern);

        const QString id = upload(file, existing);
        if (existing) {
            EXPECT_EQ(id, *existing);
        }
        // Exactly one request on the chosen road, whatever the size.
        EXPECT_EQ(requests(QString::fromLatin1(c.route)), 1);
        EXPECT_EQ(requests(QStringLiteral("box.sessions.part")), c.parts);
        EXPECT_EQ(storedContent(id), readAll(file));
        ASSERT_FALSE(reports.isEmpty());
        // Even an empty file ends with a report of 1.0.
        EXPECT_EQ(reports.last(), 1.0);
        EXPECT_EQ(inhibitor.holdCount(), 0);
        // The fixture's inhibitor starts at zero holds, so seeing 1 during a report means the
        // upload took a hold; the check above shows it was given back.
        EXPECT_EQ(holdsSeen.contains(1), c.holdsIdleSleep);
        // A finished upload leaves no saved state for the file.
        EXPECT_FALSE(ResumableUploadStateStore::shared().state(file).has_value());
    }
}

TEST_F(BoxUploader, TheFileNameInThePartHeaderIsEncodedAndTheStoredNameComesFromTheAttributes)
{
    // A quote and a CR LF in the name are percent-encoded in the part header, so neither can end
    // the filename parameter or begin a new header line.
    const QByteArray body
        = BoxResumableUploader::multipartBody("{}", QStringLiteral("a\"b\r\nc.txt"), "data", "BOUNDARY");
    EXPECT_TRUE(body.contains("filename=\"a%22b%0D%0Ac.txt\"\r\n"));
    EXPECT_FALSE(body.contains("a\"b"));

    const QString file = path(QStringLiteral("plain.txt"));
    writePatternFile(file, 100);
    // Box stores the name sent in the attributes, so the quotes survive as typed.
    const QString id = runTask(BoxResumableUploader::uploadFile(
        file, QStringLiteral("say \"hi\".txt"), parent, token, testConfig(), {}, std::nullopt, std::nullopt));
    EXPECT_EQ(storedFile(id).value(QStringLiteral("name")), QStringLiteral("say \"hi\".txt"));
}

TEST_F(BoxUploader, ANameBoxRefusesAtThePreflightNamesTheItemInTheWay)
{
    // Box compares names without regard to letter case: "report.pdf" is taken by "Report.PDF".
    seed(parent,
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Report.PDF") },
            { QStringLiteral("content"), QStringLiteral("theirs") } } });
    const QString file = path(QStringLiteral("report.pdf"));
    writePatternFile(file, 100);
    // The error names the item already there, in its own letter case, and comes before any upload
    // request, as the zero count below shows.
    EXPECT_EQ(errorText([&] { upload(file); }),
        QStringLiteral("Permanent failure (HTTP 409): \"Report.PDF\" is already there (Box ignores letter case)"));
    EXPECT_EQ(requests(QStringLiteral("box.upload.file")), 0);
}

TEST_F(BoxUploader, ACommitStillProcessingIsAskedAgainASecondApartUpToTenTimes)
{
    const QString file = path(QStringLiteral("commit.bin"));
    writePatternFile(file, 3 * mebibyte + 1);
    // The store's own delayed write must not meet the fake sleeper.
    ResumableUploadStateStore::shared().flushNow();
    ResumableUploadStateStore::shared().waitForFlushThreadForTesting();
    // The commit's waits are read back from this sleeper below.
    FakeSleeper sleeper;

    // Ten "still processing" answers before success give 11 commit requests and ten waits of one
    // second.
    boxSettings({ { QStringLiteral("commitProcessingResponses"), 10 } });
    QList<BoxCommitPart> parts;
    // The parts list comes back in send order 3, 1, 0, 2, and the commit still succeeds with it.
    const QString session = interruptedSession(file, { 3, 1, 0, 2 }, &parts);
    // Without a digest given, the commit reads the file for it.
    const QString id
        = runTask(BoxResumableUploader::commit(session, 3 * mebibyte + 1, token, file, parts, std::nullopt));
    EXPECT_EQ(storedContent(id), readAll(file));
    EXPECT_EQ(requests(QStringLiteral("box.sessions.commit")), 11);
    EXPECT_EQ(sleeper.sleeps(), std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(1)));

    // One more processing answer than the commit will wait for makes it give up after its tenth
    // retry.
    boxSettings({ { QStringLiteral("commitProcessingResponses"), 11 } });
    const QString second = path(QStringLiteral("commit2.bin"));
    writePatternFile(second, 3 * mebibyte + 1, 7);
    const QString secondSession = interruptedSession(second, { 0, 1, 2, 3 }, &parts);
    EXPECT_EQ(errorText([&] {
        runTask(BoxResumableUploader::commit(secondSession, 3 * mebibyte + 1, token, second, parts, std::nullopt));
    }),
        QStringLiteral("HTTP 202: Commit still processing after 10 retries"));
    // One byte short, nothing is sent.
    parts.removeLast();
    // With part 3, the single last byte, removed, the parts sum to 3 × 1048576 = 3145728 against
    // 3145729; the commit fails before sending, so the count stays as it was.
    const int commits = requests(QStringLiteral("box.sessions.commit"));
    EXPECT_TRUE(errorText([&] {
        runTask(BoxResumableUploader::commit(secondSession, 3 * mebibyte + 1, token, second, parts, std::nullopt));
    }).startsWith(QStringLiteral("Network failure: Total size mismatch: parts sum 3145728 != file size 3145729.")));
    EXPECT_EQ(requests(QStringLiteral("box.sessions.commit")), commits);
}

TEST_F(BoxUploader, AResumeSendsExactlyTheRangesTheSessionDoesNotHold)
{
    const QString file = path(QStringLiteral("resume.bin"));
    writePatternFile(file, 20 * mebibyte + 3);
    // Parts finished out of order before the interruption: 0, 1, 2 and 5 are on Box.
    const QString session = interruptedSession(file, { 0, 1, 5, 2 });
    // The saved offset of 6 MiB runs past the held parts, since parts 3 and 4 are missing.
    // Following it would send 15 parts and leave a gap, while following Box's list sends 21 − 4 =
    // 17.
    saveState(file, session, 6 * mebibyte, modified(file));
    cloud.control("DELETE", QStringLiteral("/counters"));

    const QString id = upload(file);
    // The saved session is reused: no new one is created, and its parts are listed once.
    EXPECT_EQ(requests(QStringLiteral("box.sessions.create")), 0);
    EXPECT_EQ(requests(QStringLiteral("box.sessions.parts")), 1);
    EXPECT_EQ(requests(QStringLiteral("box.sessions.part")), 21 - 4);
    EXPECT_EQ(storedContent(id), readAll(file));
    EXPECT_FALSE(ResumableUploadStateStore::shared().state(file).has_value());
    // The first report counts the parts Box already held.
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_GT(reports.first(), 0.0);
}

TEST(BoxPartPipeline, TheSavedOffsetIsTheEndOfTheUnbrokenRunOfFinishedParts)
{
    struct Case {
        const char* name;
        std::vector<bool> completed;
        qint64 offset;
    };
    // With 1 MiB parts and a file of 2 MiB + 5 bytes, {true, true, false, true} stops at the gap
    // after part 1, giving 2 MiB. All three finished gives the file size, not 3 MiB.
    const std::vector<Case> cases {
        { "nothing yet", { false, false, false }, 0 },
        { "a later part first", { false, false, true }, 0 },
        { "a gap", { true, true, false, true }, 2 * mebibyte },
        { "all", { true, true, true }, 2 * mebibyte + 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoxPartPipeline::unbrokenEnd(c.completed, mebibyte, 2 * mebibyte + 5), c.offset);
    }
}

TEST_F(BoxUploader, ASameSizeEditOrAChangedSizeStartsOver)
{
    struct Case {
        const char* name;
        qint64 savedSizeDelta;
        qint64 modifiedShift;
    };
    // Both cases save a state that no longer matches the file: one saved a time 60 s earlier at
    // the same size, the other a size one byte larger.
    for (const Case& c : { Case { "same size, edited later", 0, -60 }, Case { "other size", 1, 0 } }) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("edited%1.bin").arg(c.savedSizeDelta));
        writePatternFile(file, 20 * mebibyte, 3);
        const QString session = interruptedSession(file, { 0, 1 });
        ResumableUploadStateStore::UploadState state;
        state.filePath = file;
        state.fileSize = QFileInfo(file).size() + c.savedSizeDelta;
        state.lastModified = modified(file).addSecs(c.modifiedShift);
        state.sessionURLString = session;
        state.uploadedOffset = 2 * mebibyte;
        state.lastSaved = QDateTime::currentDateTimeUtc();
        ResumableUploadStateStore::shared().save(state);
        // The file is then rewritten with other bytes, so resuming the old session would commit
        // contents that are not the file's.
        writePatternFile(file, 20 * mebibyte, 4);
        cloud.control("DELETE", QStringLiteral("/counters"));

        const QString id = upload(file);
        // Starting over means a new session and no listing of the old one's parts.
        EXPECT_EQ(requests(QStringLiteral("box.sessions.create")), 1);
        EXPECT_EQ(requests(QStringLiteral("box.sessions.parts")), 0);
        EXPECT_EQ(storedContent(id), readAll(file));
    }
}

TEST_F(BoxUploader, ASessionRefusedForGoodAtCommitIsForgottenAndAPassingFailureIsNot)
{
    struct Case {
        const char* name;
        int status;
        bool stateKept;
    };
    // A 400 or 404 at commit drops the saved state, while a 503 keeps it.
    for (const Case& c : { Case { "parts refused", 400, false }, Case { "session gone", 404, false },
             Case { "server busy", 503, true } }) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("refused.bin"));
        // The status doubles as the pattern seed, so each case writes different bytes under the
        // same name.
        writePatternFile(file, 20 * mebibyte, static_cast<quint32>(c.status));
        failNext(QStringLiteral("POST"), QStringLiteral("/api/2.0/files/upload_sessions/*/commit"), c.status);
        EXPECT_FALSE(errorText([&] { upload(file); }).isEmpty());
        EXPECT_EQ(ResumableUploadStateStore::shared().state(file).has_value(), c.stateKept);
        // The same file name is reused, so any kept state is removed before the next case.
        ResumableUploadStateStore::shared().removeState(file);
    }
}

TEST_F(BoxUploader, APartRefusedWith400DropsTheSavedSession)
{
    const QString file = path(QStringLiteral("bad.bin"));
    writePatternFile(file, 20 * mebibyte);
    const QString session = interruptedSession(file, { 0 });
    saveState(file, session, mebibyte, modified(file));
    // Part 0 is already held, so the first part sent on resume meets the 400.
    failNext(QStringLiteral("PUT"), QStringLiteral("/api/2.0/files/upload_sessions/*"), 400);
    EXPECT_EQ(errorText([&] { upload(file); }),
        QStringLiteral("Invalid session: Session invalidated due to HTTP 400 (likely file size mismatch)"));
    // After the 400 the session's saved state is gone.
    EXPECT_FALSE(ResumableUploadStateStore::shared().state(file).has_value());
}

TEST_F(BoxUploader, AnUploadKilledAtAThirdResumesFromThePartsBoxListsInTheNextProcess)
{
    // The children keep their upload state in a container of their own.
    TempEnvironment childEnvironment;
    const QString file = path(QStringLiteral("killed.bin"));
    // 30 parts of 1 MiB, so a third is 10 MiB.
    writePatternFile(file, 30 * mebibyte, 9);
    // Parts are slowed down, so that the state file is written while the upload is still going.
    cloud.addFault(
        { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/api/2.0/files/upload_sessions/*") },
            { QStringLiteral("stallMs"), 400 }, { QStringLiteral("count"), -1 } });
    // The children write their state here.
    const QString stateFile = childEnvironment.container() + QStringLiteral("/uploads.json");

    std::unique_ptr<QProcess> first = startChild(QStringLiteral("boxUpload"), { file, parent, token });
    qint64 offset = 0;
    // Waits up to 60 s for the child's saved offset to reach a third of the file, then kills it
    // with SIGKILL so it cannot clean up or flush again. The assertion comes after the kill so a
    // timeout does not leave the child running.
    const bool third = QTest::qWaitFor(
        [&] {
            const QJsonObject uploads
                = QJsonDocument::fromJson(readAll(stateFile)).object().value(QStringLiteral("uploads")).toObject();
            offset = uploads.value(file).toObject().value(QStringLiteral("uploadedOffset")).toInteger();
            return offset >= 10 * mebibyte;
        },
        60000);
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    waitForChild(*first);
    ASSERT_TRUE(third);
    // With the stall gone, the second run goes at full speed.
    cloud.control("DELETE", QStringLiteral("/faults"));
    // Parts that had arrived whole when the process died are still being stored; wait until Box's list is stable.
    QTest::qWait(1000);

    // What Box holds now; the relaunched upload sends exactly the rest.
    const QString session = QJsonDocument::fromJson(readAll(stateFile))
                                .object()
                                .value(QStringLiteral("uploads"))
                                .toObject()
                                .value(file)
                                .toObject()
                                .value(QStringLiteral("sessionURLString"))
                                .toString();
    const QList<BoxCommitPart> held = runTask(BoxResumableUploader::listSessionParts(session, token));
    // At least 10 parts are held, since the saved offset covered an unbroken 10 MiB, and fewer
    // than 30, since the child never finished.
    ASSERT_GE(held.size(), 10);
    ASSERT_LT(held.size(), 30);
    cloud.control("DELETE", QStringLiteral("/counters"));

    // Same arguments and same container, so the second child finds the saved session.
    std::unique_ptr<QProcess> second = startChild(QStringLiteral("boxUpload"), { file, parent, token });
    ASSERT_EQ(waitForChild(*second), 0);
    const QString id = QString::fromUtf8(second->readAllStandardOutput()).trimmed();
    EXPECT_EQ(requests(QStringLiteral("box.sessions.create")), 0);
    // The second child sends only the parts Box did not list.
    EXPECT_EQ(requests(QStringLiteral("box.sessions.part")), 30 - held.size());
    EXPECT_EQ(storedContent(id), readAll(file));
}

} // namespace
} // namespace tarnwick::test
