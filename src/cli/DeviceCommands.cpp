// tavokctl: init, version, serial read.
#include "cli/CliCommands.h"
#include "commands/HostCommands.h"
#include "registry/SerialCommands.h"

namespace tavok::cli {

int RunInit(CliContext& c) {
    return OnInitHost(c.session) ? 0 : 1;
}

int RunVersion(CliContext& c) {
    return OnReadVersion(c.session) ? 0 : 1;
}

int RunSerialRead(CliContext& c) {
    const bool ok = OnReadSerial(c.session);
    if (ok) c.out << c.sinks.serialLabel() << '\n';
    return ok ? 0 : 1;
}

} // namespace tavok::cli
