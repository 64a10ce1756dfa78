#pragma once
// The sixteen parameter tables the handset keeps, in the order in which they
// are downloaded and read back. Each entry names its check box on the main
// window, the title put in front of every progress text, its file on each
// side of the transfer (relative to the program folder), the command codes
// and the record width (0: a binary file that travels unchanged).
#include <QString>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace tavok {

constexpr int kTableCount = 16;
// Entry 15, the company information: hidden box, read-back only.
constexpr int kCompanyEntry = 14;

struct TableEntry {
    int checkBoxId;
    const char* checkBoxText;  // UTF-8
    bool initiallySelected;
    const char* title;         // UTF-8
    const char* downloadFile;  // relative to the working folder; null: no download
    int downloadCode;          // -1: no download
    const char* readBackFile;  // relative to the working folder
    std::uint8_t readBackCode;
    int recordWidth;
    const char* cliName;  // tavokctl's name of the table
};

const std::array<TableEntry, kTableCount>& Catalogue();

inline bool HasDownload(const TableEntry& e) {
    return e.downloadCode >= 0;
}
QString TableTitle(const TableEntry& e);
QString CheckBoxText(const TableEntry& e);
// Full paths: the working folder (`appPath`, ending in '/') followed by the
// relative name.
QString DownloadPath(const QString& appPath, const TableEntry& e);
QString ReadBackPath(const QString& appPath, const TableEntry& e);

// Index of the table called `name` on the command line (case-sensitive).
std::optional<int> TableByCliName(const QString& name);

// Which of the sixteen tables a run takes: one flag per catalogue entry.
class TableSelection {
public:
    TableSelection() = default;  // none
    // The flags a freshly opened main window shows (entries 1-10 and 16).
    static TableSelection Initial();
    // The given catalogue entries.
    static TableSelection Of(std::initializer_list<int> entries);

    bool operator[](int entry) const { return m_flags[static_cast<std::size_t>(entry)]; }
    bool& operator[](int entry) { return m_flags[static_cast<std::size_t>(entry)]; }
    // Number of set flags over all sixteen entries.
    int count() const;
    bool operator==(const TableSelection&) const = default;

private:
    std::array<bool, kTableCount> m_flags{};
};

// The select-all button (3) decides by its own text: "取消全部" clears the
// fifteen visible entries and the button then reads "选择全部"; any other
// text sets them and the button reads "取消全部" again. Entry 15 (company
// information) is never touched. Returns the button's new text.
QString ToggleSelectAll(TableSelection& select, const QString& buttonText);

}  // namespace tavok
