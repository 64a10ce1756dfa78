// tavokctl and tavok.ini: a secret an existing tavok.ini does not set opens
// nothing, and the refusal names the key and the command that sets it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "InProcessCtl.h"

using namespace tavok;
using tavok::test::RunCtlOn;

namespace {

void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(text), text.size());
}

TEST(CliSettings, ASecretMissingFromTavokIniIsRefusedByName) {
    const struct Case {
        QStringList args;  // {} stands for the secret file's path
        const char* secret;
        const char* key;
        const char* command;
    } cases[] = {
        {{"registry", "delete", "KVR1200700", "--password-file", {}},
         "19970403",
         "DeletePasswordHash",
         "tavokctl settings set-delete-password"},
        {{"font", "erase", "--auth-code-file", {}},
         "vumpa4836",
         "FontLibraryAuthCodeHash",
         "tavokctl settings set-auth-code"},
        {{"registry", "list"}, "", "DatabasePassword", "tavokctl settings set-database-password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QTemporaryDir dir;
        auto handset = std::make_shared<VirtualHandset>();
        // The registry made with the factory key, then a tavok.ini without it.
        ASSERT_EQ(RunCtlOn(handset, dir.path(), {"registry", "init"}).rc, 0);
        WriteText(dir.filePath("tavok.ini"), "[General]\nRegistryBackend=file\n");
        WriteText(dir.filePath("secret.txt"), QByteArray(c.secret) + "\n");
        QStringList args = c.args;
        for (QString& a : args)
            if (a.isNull()) a = dir.filePath("secret.txt");
        const test::CtlOutput r = RunCtlOn(handset, dir.path(), args);
        EXPECT_EQ(r.rc, 1) << r.what();
        EXPECT_TRUE(r.err.contains(c.key)) << r.what();
        EXPECT_TRUE(r.err.contains(c.command)) << r.what();
    }
}

// settings set-packet-pause keeps the pace in tavok.ini for every later
// run; what the device cannot take is refused and nothing is written.
TEST(CliSettings, SetPacketPauseKeepsThePaceForLaterRuns) {
    QTemporaryDir dir;
    auto handset = std::make_shared<VirtualHandset>();
    const QString ini = dir.filePath("tavok.ini");
    for (const char* bad : {"4", "29,5", "40,8,8", "1001"}) {
        const auto r = RunCtlOn(handset, dir.path(), {"settings", "set-packet-pause", bad});
        EXPECT_EQ(r.rc, 2) << bad << r.what();
        EXPECT_TRUE(r.err.contains("PacketPauseMs")) << r.what();
        EXPECT_FALSE(QFile::exists(ini)) << bad;
    }
    auto r = RunCtlOn(handset, dir.path(), {"settings", "set-packet-pause", "40,8"});
    ASSERT_EQ(r.rc, 0) << r.what();
    EXPECT_TRUE(r.out.contains("40") && r.out.contains("8")) << r.what();
    r = RunCtlOn(handset, dir.path(), {"settings", "set-packet-pause", "9"});
    ASSERT_EQ(r.rc, 0) << r.what();
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("FirstPacketPauseMs=40\n") && text.contains("PacketPauseMs=9\n")) << text.toStdString();
    r = RunCtlOn(handset, dir.path(), {"--json", "company", "TAVOK", "010"});
    ASSERT_EQ(r.rc, 0) << r.what();
    EXPECT_FALSE(r.out.contains("pacing")) << r.what();  // nothing went in packets
    r = RunCtlOn(handset, dir.path(), {"--json", "firmware", ini});
    ASSERT_EQ(r.rc, 0) << r.what();
    EXPECT_TRUE(r.out.contains("\"pacing\":{\"firstPacketPauseMs\":40,\"packetPauseMs\":9}")) << r.what();
    EXPECT_TRUE(handset->pacingFaults.empty());
}

}  // namespace
