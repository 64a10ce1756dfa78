/*
 * Drives the font-library commands against the fixture's simulated handset. It covers erasing the
 * font area with one request frame and a paced bar, writing a font file as a packet stream, and
 * checking the font authorisation code held by Settings. Each test reads what the fixture records:
 * written reports, progress events, status and result texts, sleeps, and the notices an outcome
 * carries.
 */
#include <gtest/gtest.h>

#include "TransferFixture.h"
#include "commands/FontLibrary.h"
#include "registry/Settings.h"

using namespace tavok;
using namespace tavok::test;

class FontLibrary : public TransferFixture {};

TEST_F(FontLibrary, EraseStepsTheBarThenSaysSo) {
    handset->fontArea = "glyphs";
    recordWrites();
    const EraseOutcome erased = EraseFontLibrary(*session);
    EXPECT_EQ(erased.status, EraseResult::Erased);
    ASSERT_EQ(written.size(), 1u);
    // The whole erase request is prefix 00 55 AA, direction 01, code E4 and length 0, with
    // checksum 1A, which is 0xFF minus 0x01 + 0xE4.
    const std::uint8_t frame[] = {0x00, 0x55, 0xAA, 0x01, 0xE4, 0x00, 0x1A};
    EXPECT_TRUE(std::equal(std::begin(frame), std::end(frame), written[0].begin()));
    EXPECT_TRUE(handset->fontErased);
    EXPECT_EQ(sinks.statusTexts(), QStringList{QStringLiteral("正在擦除字库区.....")});
    // Five steps of 20 each, every one after a 600 ms sleep, so the bar fills in about three
    // seconds.
    EXPECT_EQ(sinks.positions(), (std::vector<int>{20, 40, 60, 80, 100}));
    EXPECT_EQ(sleeps, (std::vector<int>{600, 600, 600, 600, 600}));
    // The success stands over the full bar: the window closes it after the box.
    EXPECT_TRUE(sinks.shown);
    EXPECT_EQ(sinks.pos, 100);
    EXPECT_EQ(NoticeTexts(erased.notices), QStringList{QStringLiteral("成功擦除字库区！")});
    EXPECT_FALSE(erased.notices.back().isFailure());
}

TEST_F(FontLibrary, UnacknowledgedEraseFails) {
    handset->faults.silent = true;
    const EraseOutcome erased = EraseFontLibrary(*session);
    EXPECT_EQ(erased.status, EraseResult::Failed);
    EXPECT_EQ(NoticeTexts(erased.notices), QStringList{QStringLiteral("擦除字库区失败！")});
    EXPECT_TRUE(erased.notices.back().isFailure());
    // With no answer the bar is never moved.
    EXPECT_TRUE(sinks.positions().empty());
}

TEST_F(FontLibrary, WriteSendsTheFileUnder0xE5) {
    QByteArray font;
    for (int i = 0; i < 5000; ++i) font.append(static_cast<char>(i * 13));
    writeFile("font.bin", font);
    EXPECT_EQ(WriteFontLibrary(*session, path("font.bin")).status, TransferStatus::Done);
    EXPECT_EQ(handset->fontArea, font);
    EXPECT_EQ(sinks.results, QStringList{QStringLiteral("下载字库文件发送成功")});
    // events[1] is the Show carrying the packet range: 5000 bytes in 54-byte packets gives 93.
    EXPECT_EQ(sinks.events[1].value, (5000 + 53) / 54);
    EXPECT_EQ(sleeps.back(), 1000);
    EXPECT_FALSE(sinks.shown);
}

TEST_F(FontLibrary, AuthorisationCodeIsExactAndKeptOnlyAsAHash) {
    Settings settings(m_dir.path());
    // Changed case, a space at either end, an empty code and one character short all fail, so the
    // match is exact.
    for (const char* wrong : {"VUMPA4836", " vumpa4836", "vumpa4836 ", "", "vumpa483"})
        EXPECT_FALSE(IsFontLibraryAuthCode(settings, QString::fromLatin1(wrong))) << wrong;
    EXPECT_TRUE(IsFontLibraryAuthCode(settings, QStringLiteral("vumpa4836")));

    ASSERT_TRUE(settings.setFontLibraryAuthCode(QStringLiteral("Kitchen-77")));
    EXPECT_TRUE(IsFontLibraryAuthCode(settings, QStringLiteral("Kitchen-77")));
    EXPECT_FALSE(IsFontLibraryAuthCode(settings, QStringLiteral("vumpa4836")));
    QFile ini(settings.filePath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The new code must not appear as plain text in the settings file.
    EXPECT_FALSE(ini.readAll().contains("Kitchen-77"));
}
