#pragma once
// The journal of numbers a handset took while the registry could not:
// "tavok-journal.txt" beside the settings, one line per number (time, serial
// number, user name, remark, reservation token). Every append and every
// reconcile hold the journal's lock ("tavok-journal.txt.lock"), so a line
// appended by one process is never lost to a reconcile in another.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "registry/RegistryStore.h"

namespace tavok {

// A new reservation token: the station (host name), the time and a random
// part, e.g. "pos-3/2026-01-02T03:04:05/9f2c61d07a3b44e8". It goes into the
// reserved row and into the journal line, so a reconcile knows its own row.
QString NewReservationToken();
// The station a token names; empty for no token.
QString ReservationTokenStation(const QString& token);

// One journalled number: written into a handset, not registered.
struct JournalEntry {
    QString time;
    QString serial;
    QString userName;
    QString remark;
    QString token;  // the reservation's token; empty on a line written before tokens
};

// Longest wait for the journal's lock, in milliseconds.
inline constexpr int kJournalLockWaitMs = 20000;

// Appends one line (time, serial number, user name, remark, token) to the
// journal under its lock, created readable by its owner only. False with
// `error` set when it could not be written.
bool AppendJournal(const QString& journal, const JournalEntry& entry, QString* error);
// Removes the journal's lines for `serial` (its reservation was released: no
// handset holds the number), under the journal's lock. True when nothing is
// left for it (also when there was nothing).
bool DropJournalEntries(const QString& journal, const QString& serial, QString* error);
// The journal's entries; nullopt when it exists but cannot be read.
std::optional<std::vector<JournalEntry>> ReadJournal(const QString& journal, QString* error);

// A journalled number the registry holds under another registration: the
// journal's line and the row found.
struct ReconcileConflict {
    JournalEntry entry;
    RegistryRow row;
    QString rowToken;
};

struct ReconcileResult {
    bool ok = false;                           // the journal was read and the registry opened
    QString error;                             // why not
    QStringList registered;                    // registered (or their reservation confirmed) now
    QStringList alreadyRegistered;             // registered under their own token already: left out of the journal
    QStringList remaining;                     // still in the journal (the registry refused them)
    std::vector<ReconcileConflict> conflicts;  // still in the journal: registered or reserved by another
};

// Registers the journalled numbers with their own time, user name and
// remark, holding the journal's lock throughout. Per number: no row →
// registered; a row reserved under the line's token → confirmed; a row
// confirmed under the line's token → already ours; anything else is a
// conflict and the line stays. A line without a token (written before
// tokens) is ours only when its row is still reserved without one. Lines
// that went in leave the journal; every other line stays.
ReconcileResult ReconcileJournal(RegistryStore& store, const RegistryConnection& connection);

// The conflict as the operator reads it: both registrations named.
QString ReconcileConflictText(const ReconcileConflict& conflict);

}  // namespace tavok
