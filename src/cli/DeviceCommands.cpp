// tavokctl: init, version, serial read.
#include "cli/Cli.h"
#include "commands/HostCommands.h"
#include "registry/SerialCommands.h"

namespace tavok::cli {
namespace {

CliCommand initCommand("init", "init                      初始化主机", [](CliContext& c) {
    return InitHost(c.session) ? 0 : 1;
});

CliCommand versionCommand("version", "version                   读取程序版本号", [](CliContext& c) {
    return ReadVersion(c.session) ? 0 : 1;
});

CliCommand serialReadCommand("serial read", "serial read               读取串号", [](CliContext& c) {
    const bool ok = ReadSerial(c.session);
    if (ok) c.out << c.sinks.serialLabel() << '\n';
    return ok ? 0 : 1;
});

} // namespace
} // namespace tavok::cli
