// tavokctl: init, version, serial read.
#include "cli/CliCommands.h"
#include "commands/HostCommands.h"
#include "registry/SerialCommands.h"

namespace tavok::cli {

int RunInit(CliContext& c) {
    return InitHost(c.session) ? 0 : 1;
}

int RunVersion(CliContext& c) {
    return ReadVersion(c.session) ? 0 : 1;
}

int RunSerialRead(CliContext& c) {
    const bool ok = ReadSerial(c.session);
    if (ok) {
        c.out << c.sinks.serialLabel() << '\n';
        c.record.extra.insert(QStringLiteral("serial"), SerialNumberOf(c.sinks.serialLabel()));
    }
    return ok ? 0 : 1;
}

}  // namespace tavok::cli
