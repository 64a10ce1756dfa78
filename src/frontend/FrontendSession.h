#pragma once
// What the window, tavokctl and the benchmarks share to set themselves up:
// the --device and --folder options, and the transport, link and session
// they stand for.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <memory>
#include <optional>

#include "device/DeviceLink.h"
#include "device/DeviceSession.h"
#include "device/Sinks.h"
#include "frontend/TransportFactory.h"
#include "frontend/WorkingFolder.h"

namespace tavok {

// The link and the session of one front end, with the state a front end
// keeps for its run: the working folder and the accepted authorisation code.
// The session keeps a reference to the link, so both live and die together
// here.
class FrontendSession {
public:
    explicit FrontendSession(std::unique_ptr<Transport> transport, Sinks sinks = {}, const QString& folder = {});
    ~FrontendSession();
    FrontendSession(const FrontendSession&) = delete;
    FrontendSession& operator=(const FrontendSession&) = delete;

    DeviceLink& link() { return *m_link; }
    DeviceSession& session() { return *m_session; }
    Transport& transport() { return m_link->transport(); }

    // The working folder, ending in '/' ("TXT", "TXT1", "Database", tavok.ini
    // are found in it). Empty until one is chosen.
    const QString& appPath() const { return m_appPath; }
    void setAppPath(const QString& folder);

    // The font library's authorisation code as first typed correctly in this
    // run; never cleared before the run ends, so the font-library window opens
    // unlocked once it has been given.
    const QString& acceptedAuthCode() const { return m_acceptedAuthCode; }
    void setAcceptedAuthCode(const QString& code) { m_acceptedAuthCode = code; }

private:
    QString m_appPath;
    QString m_acceptedAuthCode;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<DeviceSession> m_session;
};

// --device SPEC and --folder DIR as the user gave them.
struct FrontendOptions {
    QString device = QStringLiteral("hid");
    QString folder;  // empty: the default working folder (portable or per user)
    // Plain "hid" with several host units attached is refused (usage error,
    // the units listed) rather than left to the first search. Off for what
    // does not talk to one handset (the listing of the host units).
    bool oneHostUnit = true;
    // --packet-pause: the pauses of this run, over the settings' ones.
    std::optional<int> firstPauseMs;
    std::optional<int> pauseMs;
};

QCommandLineOption DeviceOption();
QCommandLineOption FolderOption();
// --packet-pause MS (the pause after every packet but the first) or
// FIRST,REST (both), for this run only; tavok.ini keeps them as
// FirstPacketPauseMs and PacketPauseMs.
QCommandLineOption PacketPauseOption();
// Reads a --packet-pause value (MS or FIRST,REST) into `options`; why it
// cannot be used (naming `name`), or empty.
QString ParsePacketPause(const QString& text, FrontendOptions& options,
                         const QString& name = QStringLiteral("--packet-pause"));
// The pace a session of `options` sends at, in working folder `folder`: the
// settings' pauses, with those of --packet-pause over them.
Pacing PacingFor(const FrontendOptions& options, const QString& folder);
// Adds --device and --folder to a parser.
void AddFrontendOptions(QCommandLineParser& parser);
// Reads them back after parsing.
FrontendOptions FrontendOptionsFrom(const QCommandLineParser& parser);

// A session, or why there is none (an unknown device, a folder that does not
// exist, a per-user folder that cannot be made).
struct FrontendBuild {
    std::unique_ptr<FrontendSession> session;
    QString error;
    bool usageError = true;  // false: the per-user folder could not be made
    WorkingFolder working;   // the folder chosen, when there is a session
    explicit operator bool() const { return session != nullptr; }
};

// Checks the folder and the device, chooses the working folder (the named
// one, a portable program folder, or the per-user folder, made on first use)
// and makes it the session's working folder, gives the session its pace
// (PacingFor), and opens nothing yet: the link
// finds the handset on its first transfer. `makeTransport` lets tests hand in a handset they can watch.
FrontendBuild BuildFrontendSession(const FrontendOptions& options, Sinks sinks = {},
                                   const TransportMaker& makeTransport = MakeTransport);

}  // namespace tavok
