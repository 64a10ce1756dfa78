// tavokctl: init, version, serial read.
#include "cli/CliCommands.h"
#include "commands/HostCommands.h"
#include "registry/SerialCommands.h"

namespace tavok::cli {

int RunInit(CliContext& c) {
    // The command and the device's answer: the window's bar steps after it
    // are for the eye, the terminal prints the result at once.
    const CommandResult r = InitHost(c.session);
    Tell(c, r.notices);
    return r.ok ? 0 : 1;
}

int RunVersion(CliContext& c) {
    const CommandResult r = ReadVersion(c.session);
    Tell(c, r.notices);
    if (r.ok) c.record.extra.insert(QStringLiteral("version"), r.text);
    return r.ok ? 0 : 1;
}

int RunSerialRead(CliContext& c) {
    const CommandResult r = ReadSerial(c.session);
    if (r.ok) {
        c.out << SerialLabelText(r.text) << '\n';
        c.record.extra.insert(QStringLiteral("serial"), r.text);
    }
    Tell(c, r.notices);
    return r.ok ? 0 : 1;
}

}  // namespace tavok::cli
