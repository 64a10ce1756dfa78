// The fingerprints of the current table files, and which tables a run leaves
// known in a handset.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "commands/HandsetTables.h"
#include "device/AppPath.h"
#include "device/Fingerprint.h"
#include "transfer/TableFile.h"

using namespace tavok;

namespace {

int Entry(const char* name) {
    return *TableByCliName(QLatin1String(name));
}

class TableFingerprintTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir(dir.path()).mkpath("TXT")); }
    QString path(const char* table) const { return DownloadPath(AppPathOf(dir.path()), Catalogue()[Entry(table)]); }
    void write(const char* table, const QByteArray& bytes) {
        QFile f(path(table));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    std::vector<TableFingerprint> now() const {
        return TableFingerprints(AppPathOf(dir.path()),
                                 TableSelection::Of({Entry("messages"), Entry("rooms"), Entry("dishes")}));
    }
    QTemporaryDir dir;
};

}  // namespace

// The fingerprint is that of what the download sends (records padded to
// their width), not of the file's bytes; a table without a file is missing,
// one that cannot be read is unreadable.
TEST_F(TableFingerprintTest, FingerprintIsOfTheImageSentAndNamesFilesItCannotRead) {
    const QByteArray content("01 wait\n02 thanks");
    write("messages", content);
    ASSERT_TRUE(QDir(dir.path()).mkpath("TXT/" + QString::fromUtf8("菜品表.TXT")));  // dishes: a directory

    const auto prints = now();
    ASSERT_EQ(prints.size(), 3u);
    const std::pair<const char*, FingerprintState> expected[] = {
        {"dishes", FingerprintState::Unreadable},
        {"messages", FingerprintState::Ok},
        {"rooms", FingerprintState::Missing},
    };
    for (size_t i = 0; i < prints.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(prints[i].entry, Entry(expected[i].first));
        EXPECT_EQ(prints[i].state, expected[i].second);
        EXPECT_EQ(prints[i].fingerprint.isEmpty(), expected[i].second != FingerprintState::Ok);
    }
    EXPECT_EQ(prints[1].file, QString::fromUtf8("短信息表.TXT"));
    EXPECT_EQ(prints[1].fingerprint, Fingerprint(TextToImage(content, Catalogue()[Entry("messages")].recordWidth)));
    EXPECT_NE(prints[1].fingerprint, Fingerprint(content));
}

// Only a table that came through, with one fingerprint before and after the
// run, is known to be in the handset.
TEST_F(TableFingerprintTest, KnownTablesAreThoseThatCameThroughUnchangedOnDisk) {
    write("messages", "01 wait\r\n");
    write("rooms", "V01 hall\r\n");
    write("dishes", "001 soup\r\n");
    const auto before = now();
    write("dishes", "001 soup 2\r\n");  // changed while the run went on
    const auto after = now();

    const auto done = [](const char* table, bool sent) {
        TableOutcome o{Entry(table), TransferStatus::Done, {}};
        o.sent = sent;
        return o;
    };
    const std::vector<TableOutcome> outcomes = {
        done("dishes", true), done("messages", false), {Entry("rooms"), TransferStatus::Failed, {}}};
    const auto known = KnownHandsetTables(outcomes, before, after);
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].file, QString::fromUtf8("短信息表.TXT"));
    EXPECT_EQ(known[0].fingerprint, before[1].fingerprint);

    EXPECT_EQ(HistoryResultOf(outcomes, false), HistoryResult::kFailed);
    EXPECT_EQ(HistoryResultOf({outcomes[0], outcomes[1]}, false), HistoryResult::kOk);
    EXPECT_EQ(HistoryResultOf({outcomes[0]}, true), HistoryResult::kCancelled);
}
