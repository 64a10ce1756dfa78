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

}  // namespace
