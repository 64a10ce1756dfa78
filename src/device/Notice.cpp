/*
 * Builds the fixed failure notice for a handset that is not connected, and collects the texts of a
 * list of notices, in order.
 */
#include "device/Notice.h"

namespace tavok {

Notice DeviceNotConnectedNotice() {
    return FailureNotice(QStringLiteral("设备未连接，请连接设备！"), QStringLiteral("失败1"), MsgIcon::None);
}

QStringList NoticeTexts(const Notices& notices) {
    QStringList texts;
    for (const Notice& n : notices) texts << n.text;
    return texts;
}

}  // namespace tavok
