// Every reader of a file the operator provides, against what may stand at
// its name instead of a file: none blocks, none reads without limit, and each
// refusal names the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <chrono>
#include <future>

#include "TransferFixture.h"
#include "device/OperatorFile.h"
#include "production/Recipe.h"
#include "registry/RegistryStore.h"
#include "transfer/TableCheck.h"
#include "transfer/TableFile.h"

using namespace tavok;
using namespace tavok::test;

namespace {

// What a reader did with the name: refused it (nothing read), and the text
// it gave the operator.
struct Outcome {
    // True only when the reader gave back nothing; a partial read does not count as a refusal.
    bool refused = false;
    QString text;
};

// Only these three rules mean the file was not read at all; any other finding means its content
// was examined.
bool IsRefusal(const CheckFinding& f) {
    return f.rule == CheckRule::MissingFile || f.rule == CheckRule::Unreadable || f.rule == CheckRule::TooLarge;
}

}  // namespace

// Wraps each entry point that reads an operator's file into the same Outcome, so that one test can
// cross every reader with every obstacle.
class OperatorFiles : public TransferFixture {
protected:
    struct Reader {
        const char* name;
        std::function<Outcome(const QString&)> read;
    };

    // The status sink is cleared first, so the text holds only this call's lines. A refusal needs
    // both a non-Ok status and an image that is still empty.
    Outcome tableFile(const QString& p, int width) {
        sinks.status.clear();
        QByteArray image;
        TableFileStatus status = TableFileStatus::Ok;
        ReadTableFile(&sinks, p, image, width, &status);
        return {status != TableFileStatus::Ok && image.isEmpty(), sinks.status.join(QString())};
    }
    // Exactly one finding is expected. Any other count gives the default Outcome, which fails both
    // the refusal check and the naming check.
    static Outcome check(const QString& p, int width) {
        const auto found = CheckTableFile(p, width);
        if (found.size() != 1) return {};
        return {IsRefusal(found[0]), FindingLine(found[0])};
    }
    // Runs FixTableFile at width 12. Only a Failed status counts as a refusal, and the text is the
    // operator's line from FixLine.
    static Outcome fix(const QString& p) {
        const TableFix fix{-1, p, FixTableFile(p, 12)};
        return {fix.result.status == FixStatus::Failed, FixLine(fix)};
    }
    static Outcome recipe(const QString& p) {
        QString error;
        const bool loaded = LoadRecipe(p, &error).has_value();
        return {!loaded, error};
    }
    // A recipe that names only the firmware. The connection carries an error, so CheckRecipe runs
    // without a registry. Only an error with the firmware-unreadable prefix counts; without one,
    // the default Outcome fails the test.
    static Outcome recipeFirmware(const QString& p) {
        Recipe r;
        r.allTables = false;
        r.firmware = p;
        auto store = MakeRegistryStore(RegistryConnection::Backend::File);
        RegistryConnection none;
        none.error = QStringLiteral("no registry in this test");
        for (const QString& e : CheckRecipe(QString(), r, *store, none).errors)
            if (e.startsWith(QStringLiteral("无法读取升级程序文件"))) return {true, e};
        return {};
    }
    static Outcome plain(const QString& p) {
        // A limit of 1 MiB, the same one the settings opener is given here.
        const OperatorFileRead r = ReadOperatorFile(p, 1024 * 1024);
        return {!r.ok() && r.bytes.isEmpty(), r.message};
    }

    // Width 12 stands for the text tables and width 0 for the binary files, so both paths through
    // ReadTableFile and CheckTableFile are covered.
    std::vector<Reader> readers() {
        return {
            {"table file (download, diff, sync, verify)", [this](const QString& p) { return tableFile(p, 12); }},
            {"picture, firmware, font library", [this](const QString& p) { return tableFile(p, 0); }},
            {"check", [](const QString& p) { return check(p, 12); }},
            {"check of a picture", [](const QString& p) { return check(p, 0); }},
            {"check --fix", fix},
            {"recipe", recipe},
            {"recipe's firmware", recipeFirmware},
            {"the opener itself (settings)", plain},
        };
    }
};

// Every reader meets every obstacle; a failure is traced as "reader x obstacle".
TEST_F(OperatorFiles, NoReaderBlocksReadsWithoutLimitOrRefusesWithoutNamingTheFile) {
    struct Obstacle {
        const char* name;
        std::function<bool(const QByteArray&)> make;
    } obstacles[] = {
        {"FIFO", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }},
        {"directory", [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0; }},
        {"/dev/zero", [](const QByteArray& p) { return ::symlink("/dev/zero", p.constData()) == 0; }},
        {"dangling link", [](const QByteArray& p) { return ::symlink("nowhere/none.txt", p.constData()) == 0; }},
        // Sparse, beyond every reader's bound (the text tables' is the largest).
        {"oversize",
         [](const QByteArray& p) {
             // O_EXCL makes creation fail if the name already exists, so a leftover from an
             // earlier case cannot pass for this one.
             const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             // ftruncate makes a sparse file one byte over kMaxFileBytes without writing any data.
             const bool ok = fd >= 0 && ::ftruncate(fd, kMaxFileBytes + 1) == 0;
             if (fd >= 0) ::close(fd);
             return ok;
         }},
    };
    int n = 0;
    for (const Reader& reader : readers()) {
        for (const Obstacle& obstacle : obstacles) {
            SCOPED_TRACE(std::string(reader.name) + " x " + obstacle.name);
            // The counter gives every combination a fresh non-ASCII name, because mkfifo, mkdir
            // and symlink all fail on an existing name.
            const QString name = QStringLiteral("TXT/文件%1.TXT").arg(n++);
            const QString p = path(name);
            const QByteArray native = QFile::encodeName(p);
            ASSERT_TRUE(obstacle.make(native));

            // The reader runs on its own thread, so a reader that blocks shows up as a timeout and
            // not as a hung test.
            auto pending = std::async(std::launch::async, [&] { return reader.read(p); });
            // Generous: only a reader that waits for a writer, or reads a
            // device for ever, takes anywhere near this long.
            if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "the reader is still waiting";
                // A reader blocked in the open of the FIFO gets its writer
                // and at once an end of file.
                const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
                // If no reader has the FIFO open, this non-blocking open simply fails and nothing
                // else happens.
                if (fd >= 0) ::close(fd);
            }
            const Outcome outcome = pending.get();
            EXPECT_TRUE(outcome.refused) << outcome.text.toStdString();
            // Only the base name is required, so a message may show the path in any form as long
            // as the file is named.
            EXPECT_TRUE(outcome.text.contains(QFileInfo(p).fileName())) << outcome.text.toStdString();
        }
    }
}

// Why a file is refused, in the operator's words; a missing table keeps the
// download's own line.
TEST_F(OperatorFiles, TheRefusalSaysWhy) {
    // One obstacle per kind of refusal. loop.TXT links to itself, so opening it fails with too
    // many levels of links.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("TXT/fifo.TXT")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path("TXT/dir.TXT")));
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path("TXT/zero.TXT")).constData()), 0);
    ASSERT_EQ(::symlink("none", QFile::encodeName(path("TXT/link.TXT")).constData()), 0);
    ASSERT_EQ(::symlink("loop.TXT", QFile::encodeName(path("TXT/loop.TXT")).constData()), 0);
    // Against the limit of 100 used below: 101 bytes are too large, and exactly 100 bytes read in
    // full.
    writeFile("TXT/big.TXT", QByteArray(101, 'A'));
    writeFile("TXT/ok.TXT", QByteArray(100, 'A'));
    struct Case {
        const char* file;
        OperatorFileError error;
        const char* reason;
    } cases[] = {
        {"TXT/none.TXT", OperatorFileError::Missing, "文件不存在"},
        {"TXT/link.TXT", OperatorFileError::Missing, "符号链接指向的文件不存在"},
        {"TXT/fifo.TXT", OperatorFileError::NotRegular, "不是普通文件(命名管道)"},
        {"TXT/dir.TXT", OperatorFileError::NotRegular, "不是普通文件(目录)"},
        {"TXT/zero.TXT", OperatorFileError::NotRegular, "不是普通文件(设备)"},
        {"TXT/big.TXT", OperatorFileError::TooLarge, "文件超过100字节"},
        // The system's cause, in the operator's language.
        {"TXT/loop.TXT", OperatorFileError::Unreadable, "无法打开(符号链接层次太多)"},
        {"TXT/ok.TXT", OperatorFileError::None, ""},
    };
    for (const Case& c : cases) {
        const OperatorFileRead r = ReadOperatorFile(path(c.file), 100);
        EXPECT_EQ(r.error, c.error) << c.file;
        EXPECT_EQ(r.reason, QString::fromUtf8(c.reason)) << c.file;
        if (r.ok()) {
            EXPECT_EQ(r.bytes, QByteArray(100, 'A'));
            EXPECT_TRUE(r.message.isEmpty());
        } else {
            EXPECT_TRUE(r.bytes.isEmpty()) << c.file;
            // The message is built as a fixed prefix, the full path, ": " and the reason.
            EXPECT_EQ(r.message, QStringLiteral("无法读取文件 ") + path(c.file) + ": " + r.reason);
        }
    }

    sinks.status.clear();
    QByteArray image;
    // A missing table keeps the download's line without a reason, while the FIFO's line adds one;
    // both end in CRLF.
    ReadTableFile(&sinks, path("TXT/none.TXT"), image, 12);
    ReadTableFile(&sinks, path("TXT/fifo.TXT"), image, 12);
    EXPECT_EQ(sinks.status, (QStringList{"无法打开 " + path("TXT/none.TXT") + "\r\n",
                                         "无法打开 " + path("TXT/fifo.TXT") + ": 不是普通文件(命名管道)\r\n"}));
}
