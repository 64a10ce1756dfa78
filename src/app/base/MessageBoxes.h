#pragma once
// The windows' message boxes: what the core's notices become, and the
// questions a window asks before it starts something. Tests answer them
// without a modal box (see CTAVOKDlg::setMessageHandler).
#include <QString>

#include "device/Notice.h"

namespace tavok {

enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgResult { Ok, Cancel, Yes, No };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal message. An empty caption means the application's own title.
    virtual MsgResult ShowMessage(const QString& text, const QString& caption = {}, MsgButtons buttons = MsgButtons::Ok,
                                  MsgIcon icon = MsgIcon::Default) = 0;
    // One box per notice, in order.
    void ShowNotices(const Notices& notices) {
        for (const Notice& n : notices) ShowMessage(n.text, n.caption, MsgButtons::Ok, n.icon);
    }
};

}  // namespace tavok
