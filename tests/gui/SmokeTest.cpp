/*
 * Checks that a main window built on a default-constructed VirtualTransport opens with the
 * not-connected title.
 */
#include <gtest/gtest.h>

#include "app/CTAVOKDlg.h"
#include "handset/VirtualTransport.h"

using namespace tavok;

TEST(MainWindowSmoke, OpensNotConnected) {
    CTAVOKDlg dlg(std::make_unique<VirtualTransport>());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("点菜器管理软件----------[未连接设备]"));
}
