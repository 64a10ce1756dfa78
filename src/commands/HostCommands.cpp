/*
 * Sends the initialise and read-version commands, awaiting a reply, and turns each exchange into a
 * CommandResult: ok follows the exchange, its link notices come first, then one success or failure
 * notice.
 */
#include "commands/HostCommands.h"

#include "device/Frame.h"

namespace tavok {

CommandResult InitHost(DeviceSession& session) {
    const ExchangeResult answer = session.ExchangeCommand(BuildRequest(kInitHostCode), true);
    CommandResult result;
    result.ok = answer.ok();
    result.notices = answer.notices;
    result.notices << (result.ok ? ResultNotice(QStringLiteral("成功初始化主机！"))
                                 : FailureNotice(QStringLiteral("初始化主机失败！")));
    return result;
}

CommandResult ReadVersion(DeviceSession& session) {
    const ExchangeResult answer = session.ExchangeCommand(BuildRequest(kReadVersionCode), true);
    CommandResult result;
    result.ok = answer.ok();
    result.notices = answer.notices;
    if (result.ok) {
        // On success the version text becomes both the result's text and a notice placed before
        // the success line.
        result.text = answer.replyText;
        result.notices << ResultNotice(answer.replyText) << ResultNotice(QStringLiteral("成功获取软件版本号！"));
    } else {
        result.notices << FailureNotice(QStringLiteral("获取软件版本号失败！"));
    }
    return result;
}

}  // namespace tavok
