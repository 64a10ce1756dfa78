#pragma once
// The windows' message boxes, recorded instead of shown (window tests only).
#include <QStringList>
#include <vector>

#include "RegistryTest.h"
#include "app/base/MessageBoxes.h"

namespace tavok::test {

class BoxRecorder : public MessageBoxes {
public:
    MsgResult ShowMessage(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon) override {
        messages << text;
        captions << caption;
        icons.push_back(icon);
        if (buttons == MsgButtons::OkCancel) return answer == MsgResult::Yes ? MsgResult::Ok : answer;
        if (buttons == MsgButtons::YesNo) return answer == MsgResult::Ok ? MsgResult::Yes : answer;
        return MsgResult::Ok;
    }

    QStringList messages, captions;
    std::vector<MsgIcon> icons;
    MsgResult answer = MsgResult::Ok;
};

// A fresh registry file per test, and a recorder for the windows' boxes.
class RegistryWindowFixture : public RegistryFixture {
protected:
    BoxRecorder recorder;
};

}  // namespace tavok::test
