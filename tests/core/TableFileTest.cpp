/*
 * Tests the file side of table transfers. TextToImage turns text into fixed-width records, and
 * ReadTableFile applies those rules to files, reporting open failures, size limits and non-regular
 * files through a status sink and an optional status value. WriteTableFile cuts an image back into
 * CR LF lines, creating the folder, and replaces the target by name so a failed write or a
 * symbolic link at the name leaves existing files intact. Lenient naming lets a missing name fall
 * back to another letter case or to GBK bytes, as the table download does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdio>

#include "FileSizeLimit.h"
#include "TransferFixture.h"
#include "device/CommandCodes.h"
#include "transfer/Download.h"
#include "transfer/TableFile.h"

using namespace tavok;
using namespace tavok::test;

// Lines are cut or space-padded to width, 0x1A ends the text and a lone CR is data. "ABCDE\r\nF"
// at width 5 gives "ABCDE" then "F    ": a CR LF right after a full line ends it rather than
// adding an empty record. Widths count bytes, so width 3 cuts a GBK character in half, and width 0
// copies bytes as they are.
TEST(TableImage, LineRules) {
    struct Case {
        const char* name;
        QByteArray content;
        int width;
        QByteArray image;
    } cases[] = {
        {"short line padded", "ABC", 5, "ABC  "},
        {"long line cut", "ABCDEFG", 5, "ABCDE"},
        {"CR LF", "A\r\nB\r\n", 2, "A B "},
        {"LF", "A\nB\n", 2, "A B "},
        {"no last line end", "A\r\nB", 2, "A B "},
        {"empty line", "\r\n", 12, QByteArray(12, ' ')},
        {"empty line between", "A\n\nB", 1, "A B"},
        {"empty file", "", 12, ""},
        {"0x1A ends the text",
         "AB\r\nCD\x1A"
         "EF\r\nGH\r\n",
         2, "ABCD"},
        {"lone CR is data", "A\rB\r\n", 4, "A\rB "},
        {"CR just past the width", "ABCDE\r\nF", 5, "ABCDEF    "},
        {"double-byte text counts bytes", "\xB2\xCB\xC6\xB7", 3, "\xB2\xCB\xC6"},
        {"width 0 byte for byte",
         QByteArray("A\r\n\x1A"
                    "B",
                    5),
         0,
         QByteArray("A\r\n\x1A"
                    "B",
                    5)},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToImage(c.content, c.width), c.image) << c.name;
}

class TableFile : public TransferFixture {};

TEST_F(TableFile, ReadsFilesByTheSameRulesAndNotesUnopenableOnes) {
    writeFile("TXT/a.TXT", "ABC\r\nABCDEFG\r\n");
    QByteArray image;
    TableFileStatus status{};
    // The return value is the image size, here two records of 5; messages from the session's
    // status sink arrive in the fixture's sinks.status.
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/a.TXT"), image, 5, &status), 10);
    EXPECT_EQ(image, "ABC  ABCDE");
    EXPECT_EQ(status, TableFileStatus::Ok);

    writeFile("TXT/empty.TXT", "");
    // An empty file is Ok with a size of 0 and writes no status line.
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/empty.TXT"), image, 12, &status), 0);
    EXPECT_EQ(status, TableFileStatus::Ok);
    EXPECT_TRUE(sinks.status.isEmpty());

    // Binary: whatever the bytes are.
    const QByteArray bin("\x00\x1A\r\n\xFF", 5);
    writeFile("TXT/p.bin", bin);
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/p.bin"), image, 0), 5);
    EXPECT_EQ(image, bin);

    // Two unopenable files: two lines, one each.
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/none1.TXT"), image, 5, &status), 0);
    EXPECT_EQ(status, TableFileStatus::CannotOpen);
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/none2.TXT"), image, 0), 0);
    ASSERT_EQ(sinks.status.size(), 2);
    EXPECT_EQ(sinks.status[0], "无法打开 " + path("TXT/none1.TXT") + "\r\n");
    EXPECT_EQ(sinks.status[1], "无法打开 " + path("TXT/none2.TXT") + "\r\n");
}

TEST_F(TableFile, ImageOverTheLimitIsRefusedWithoutFillingTheBuffer) {
    // 3 lines of width 4 make 12 bytes; a limit of 11 refuses, 12 accepts.
    writeFile("TXT/m.TXT", "1\n2\n3\n");
    QByteArray image;
    TableFileStatus status{};
    // Over the limit the call returns 0, leaves the image empty and writes a line that starts with
    // the limit in bytes.
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/m.TXT"), image, 4, &status, 11), 0);
    EXPECT_EQ(status, TableFileStatus::TooLarge);
    EXPECT_TRUE(image.isEmpty());
    ASSERT_EQ(sinks.status.size(), 1);
    EXPECT_TRUE(sinks.status[0].startsWith(QStringLiteral("文件超过11字节,无法发送 ")))
        << sinks.status[0].toStdString();
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/m.TXT"), image, 4, &status, 12), 12);
    EXPECT_EQ(status, TableFileStatus::Ok);

    // Without an explicit limit kMaxImageBytes applies, pictures included: one byte over is
    // refused and exactly the limit is read whole.
    writeFile("TXT/big.bin", QByteArray(kMaxImageBytes + 1, 'x'));
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/big.bin"), image, 0, &status), 0);
    EXPECT_EQ(status, TableFileStatus::TooLarge);
    writeFile("TXT/max.bin", QByteArray(kMaxImageBytes, 'x'));
    EXPECT_EQ(ReadTableFile(session->sinks().status, path("TXT/max.bin"), image, 0, &status), kMaxImageBytes);
}

TEST_F(TableFile, WriterCutsRecordsAndDropsTheShortRemainder) {
    QByteArray image;
    for (int i = 0; i < 250; ++i) image.append(static_cast<char>('a' + i % 26));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    // 250 bytes at width 100 make two full records, each followed by CR LF; the last 50 bytes,
    // short of a record, are dropped.
    ASSERT_TRUE(WriteTableFile(path("TXT1/w.TXT"), 100, bytes, 250));
    EXPECT_EQ(readFile("TXT1/w.TXT"), image.left(100) + "\r\n" + image.mid(100, 100) + "\r\n");

    // Padding spaces are kept; width 0 writes the bytes as they stand.
    ASSERT_TRUE(WriteTableFile(path("TXT1/s.TXT"), 4, reinterpret_cast<const std::uint8_t*>("A   B   "), 8));
    EXPECT_EQ(readFile("TXT1/s.TXT"), "A   \r\nB   \r\n");
    ASSERT_TRUE(WriteTableFile(path("TXT1/p.bin"), 0, bytes, 7));
    EXPECT_EQ(readFile("TXT1/p.bin"), image.left(7));
}

TEST_F(TableFile, WriterCreatesAMissingFolder) {
    ASSERT_TRUE(QDir(path("TXT1")).removeRecursively());
    ASSERT_TRUE(WriteTableFile(path("TXT1/x.TXT"), 2, reinterpret_cast<const std::uint8_t*>("AB"), 2));
    EXPECT_EQ(readFile("TXT1/x.TXT"), "AB\r\n");
}

// The 8-byte size limit makes the write fail partway; the old file must stay whole and no
// temporary file may remain in the folder.
TEST_F(TableFile, FailedWriteLeavesTheOldFile) {
    writeFile("TXT1/old.TXT", "old content\r\n");
    // Let the file system refuse: no file may grow beyond 8 bytes (this holds
    // for every user, root included).
    ScopedFileSizeLimit limit(8);
    ASSERT_TRUE(limit.active());
    const QByteArray image(100, 'n');
    const bool ok = WriteTableFile(path("TXT1/old.TXT"), 10, reinterpret_cast<const std::uint8_t*>(image.constData()),
                                   image.size());
    // Lifted right after the write, so nothing else in the test runs under the limit.
    limit.lift();

    EXPECT_FALSE(ok);
    EXPECT_EQ(readFile("TXT1/old.TXT"), "old content\r\n");
    EXPECT_EQ(QDir(path("TXT1")).entryList(QDir::Files), QStringList{"old.TXT"}) << "no temporary file left";
}

// Anything but a regular file is refused at once, before a byte is read: a
// FIFO must not block the open, a device such as /dev/zero never ends.
TEST_F(TableFile, OnlyRegularFilesAreReadAndTheRestIsRefusedAtOnce) {
    struct Case {
        const char* name;
        // Each maker creates its odd entry at the given native path and reports success.
        std::function<bool(const QByteArray&)> make;
    } cases[] = {
        {"FIFO", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }},
        {"directory", [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0; }},
        {"link to /dev/zero", [](const QByteArray& p) { return ::symlink("/dev/zero", p.constData()) == 0; }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Both a text width and picture width 0 must refuse in the same way.
        for (const int width : {4, 0}) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            const QString rel = QStringLiteral("TXT/odd%1.TXT").arg(n++);
            ASSERT_TRUE(c.make(QFile::encodeName(path(rel))));
            sinks.status.clear();
            QByteArray image;
            TableFileStatus status{};
            QElapsedTimer clock;
            clock.start();
            EXPECT_EQ(ReadTableFile(session->sinks().status, path(rel), image, width, &status), 0);
            // The 5-second bound catches an open blocking on the FIFO or an endless read of
            // /dev/zero.
            EXPECT_LT(clock.elapsed(), 5000);  // no hang in open, no endless read
            EXPECT_EQ(status, TableFileStatus::CannotOpen);
            // The download's own line, and why.
            ASSERT_EQ(sinks.status.size(), 1);
            EXPECT_TRUE(sinks.status[0].startsWith("无法打开 " + path(rel) + ": 不是普通文件("))
                << sinks.status[0].toStdString();
        }
    }
}

// The writer replaces the name itself: a link there is replaced by the new
// file, never written through, and a dangling one creates nothing.
TEST_F(TableFile, WriterReplacesALinkAtTheNameAndLeavesItsTargetAlone) {
    const QByteArray image("AB");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    writeFile("victim.TXT", "keep me\r\n");
    struct Case {
        const char* name;
        QString target;
    } cases[] = {{"to a file", path("victim.TXT")}, {"dangling", path("ghost.TXT")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = path("TXT1/菜品表.TXT");
        // Clears what the previous case wrote, so QFile::link can create the link.
        QFile::remove(at);
        ASSERT_TRUE(QFile::link(c.target, at));
        ASSERT_TRUE(WriteTableFile(at, 2, bytes, image.size()));
        // The link is replaced by a regular file; the file it pointed to keeps its content and a
        // dangling target is never created.
        EXPECT_FALSE(QFileInfo(at).isSymLink());
        EXPECT_EQ(readFile("TXT1/菜品表.TXT"), "AB\r\n");
        EXPECT_EQ(readFile("victim.TXT"), "keep me\r\n");
        EXPECT_FALSE(QFileInfo::exists(path("ghost.TXT")));
    }
}

// Files copied from Windows: the name in another letter case or in GBK
// bytes stands in for a missing one, and the status pane says so; an exact
// match always wins.
TEST_F(TableFile, AMissingNameFallsBackToItsOtherSpellingsWhenAskedTo) {
    // gbkName holds the GBK bytes of the wanted name, which are not UTF-8, so such a file exists
    // only under byte names.
    const QByteArray gbkName = gbk(QStringLiteral("机器表.TXT"));
    struct Case {
        const char* name;
        std::vector<QByteArray> files;  // native names in "TXT", content = name
        QByteArray used;                // which file's content is read; empty: none
        bool noted;
    } cases[] = {
        {"other letter case", {QByteArray("机器表.txt")}, QByteArray("机器表.txt"), true},
        {"GBK bytes", {gbkName}, gbkName, true},
        {"exact wins", {QByteArray("机器表.TXT"), QByteArray("机器表.txt"), gbkName}, QByteArray("机器表.TXT"), false},
        {"nothing alike", {QByteArray("机器.TXT")}, {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case; names that are not UTF-8 are made and removed by
        // their bytes.
        const QString folder = path(QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        std::vector<QByteArray> made;
        for (const QByteArray& f : c.files) {
            // Paths are built and opened as raw bytes so that names that are not UTF-8 can be
            // created; each file holds its own name, so the image shows which one was read.
            made.push_back(QFile::encodeName(folder) + '/' + f);
            FILE* out = std::fopen(made.back().constData(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(f.constData(), 1, static_cast<size_t>(f.size()), out);
            std::fclose(out);
        }
        const QString wanted = folder + QStringLiteral("/机器表.TXT");
        sinks.status.clear();
        QByteArray image;
        // Width 0 reads the file byte for byte; with Lenient naming a fallback is used and one
        // "找不到 … 改用 …" line notes it.
        ReadTableFile(session->sinks().status, wanted, image, 0, nullptr, kMaxImageBytes, FileNaming::Lenient);
        EXPECT_EQ(image, c.used);
        if (c.noted) {
            ASSERT_EQ(sinks.status.size(), 1);
            EXPECT_TRUE(sinks.status[0].startsWith("找不到 " + wanted + "，改用 " + folder + "/机器表"));
            // Without leave, the exact name only.
            ReadTableFile(nullptr, wanted, image, 0);
            EXPECT_TRUE(image.isEmpty());
        } else if (!c.used.isEmpty()) {
            EXPECT_TRUE(sinks.status.isEmpty());
        }
        // Removed by their bytes, so every case starts from an empty folder.
        for (const QByteArray& p : made) ::unlink(p.constData());
    }
    // The table run allows it: the machine table goes out from "机器表.txt".
    writeFile("TXT/机器表.txt", "1234\r\n");
    TableSelection select{};
    // Index 13 is selected alone; DownloadParameters reads its file leniently, so "机器表.txt" stands
    // in, the handset's table holds "1234", and the one status line is the fallback note.
    select[13] = 1;
    sinks.status.clear();
    const auto outcomes = DownloadParameters(*session, appPath, select);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, TransferStatus::Done);
    EXPECT_EQ(handset->tables[kMachineDownloadCode], QByteArray("1234"));
    EXPECT_EQ(sinks.status.size(), 1);
}
