#pragma once
// The working folder: where "TXT", "TXT1", "Database" and the settings live.
//
// A portable copy (the build tree, an unpacked folder) keeps its data beside
// the programs: when the program's own folder is writable and holds "TXT", it
// is the working folder. An installed copy works in a per-user folder
// (~/.local/share/tavok), made on first start with empty "TXT", "TXT1" and
// "Database" and an empty registry. Nothing is ever written beside installed
// programs or under the install prefix; the sample restaurant that ships
// there is copied into a working folder only on request.
#include <QString>
#include <QStringList>

namespace tavok {

struct WorkingFolder {
    enum class Status {
        Ready,    // `path` is the folder to work in
        Missing,  // the folder asked for does not exist (a usage error)
        Failed,   // the per-user folder or its registry could not be made
    };
    Status status = Status::Failed;
    QString path;           // absolute, without a trailing '/'
    bool portable = false;  // the program's own folder
    bool created = false;   // made now: the first start of this user
    QString message;        // Missing, Failed: what went wrong, for the operator
};

// True when `folder` is writable and holds "TXT": a portable copy.
bool IsPortableFolder(const QString& folder);
// The per-user folder: "tavok" in the platform's application-data location
// (the same for the window and tavokctl, whatever the program's name).
QString UserDataFolder();
// Where the installed read-only data lies, relative to the program folder
// (`prefix/bin` → `prefix/share/tavok`).
QString InstalledDataFolder(const QString& programFolder);
// The sample restaurant's table files ("TXT" in the installed data).
QString SampleRestaurantFolder(const QString& programFolder);

struct RegistryInit {
    bool ok = false;
    bool created = false;  // a new registry file was made
    QString place;         // the registry file, or "PostgreSQL"
    QString message;       // !ok: what went wrong
};

// Makes sure the registry the folder's settings name is there: a missing one
// is created; an existing file is kept and must open with the folder's key.
RegistryInit EnsureRegistry(const QString& folder);

// `requested`: the folder the operator named (--folder), empty for none.
// A named folder must exist. Otherwise the program folder when it is
// portable, else the per-user folder, made and initialised when missing.
WorkingFolder ChooseWorkingFolder(const QString& requested, const QString& programFolder, const QString& userFolder);
// The same for the running program (ProgramFolder(), UserDataFolder()).
WorkingFolder ChooseWorkingFolder(const QString& requested);

struct SampleCopy {
    bool ok = false;
    QStringList copied;  // file names written into the working folder's "TXT"
    QStringList kept;    // the operator's files left as they were
    QString message;     // !ok: what went wrong
};

// Copies the sample restaurant's files from `sampleFolder` into
// `workingFolder`/TXT. A file the operator already has is kept unless
// `replace`; each file is written whole or not at all.
SampleCopy CopySampleRestaurant(const QString& sampleFolder, const QString& workingFolder, bool replace);

}  // namespace tavok
