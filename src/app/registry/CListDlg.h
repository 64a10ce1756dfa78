#pragma once
// "已登记设备列表": every registration as one row of a four-column grid
// (登记时间, 点菜机串号, 用户名称, 备注). User name and remark are edited in
// place with a single click and stored when the edit ends. Finding and
// deleting are the buttons "查找" and "删除" under the grid, and a right click
// anywhere in the grid offers them too ("查找对应串号", "删除当前串号"). The
// window keeps one registry connection open for as long as it lives.
#include <QAbstractTableModel>
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/base/DialogUnits.h"
#include "app/base/MessageBoxes.h"
#include "registry/RegistryStore.h"
#include "registry/SerialCommands.h"

class QAction;
class QMenu;
class QPushButton;

namespace tavok {

// The grid's rows: registration time, serial number, user name, remark.
class RegistryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn = 0, SerialColumn = 1, UserNameColumn = 2, RemarkColumn = 3, ColumnCount = 4 };
    using Row = RegistryRow;
    // Stores an edited cell; false when the registry did not take it.
    using CommitHandler = std::function<bool(int row, int column, const QString& text)>;

    explicit RegistryTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setRows(std::vector<Row> rows);
    const Row& row(int r) const { return m_rows[static_cast<size_t>(r)]; }
    void setCommitHandler(CommitHandler handler) { m_commit = std::move(handler); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The cell changes only when the registry took the new text.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    static bool isEditableColumn(int column) { return column == UserNameColumn || column == RemarkColumn; }

private:
    QString& cell(int r, int column);
    std::vector<Row> m_rows;
    CommitHandler m_commit;
};

// Grid 1019: a plain left click on a user-name or remark cell of the focused
// row opens the in-place editor at once.
class RegistryGrid : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    bool isEditing() const { return state() == EditingState; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class CListDlg : public QDialog {
    Q_OBJECT
public:
    // Opens the registry with `connection` and fills the grid. Messages
    // ("无法打开数据库文件！", ...) go to `messages`.
    CListDlg(std::unique_ptr<RegistryStore> store, RegistryConnection connection, MessageBoxes* messages,
             QWidget* parent = nullptr);
    ~CListDlg() override;

    RegistryGrid* grid() const { return m_grid; }
    RegistryTableModel* model() const { return m_model; }
    QMenu* contextMenu() const { return m_menu; }
    QPushButton* findButton() const { return m_findButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    RegistryStore& store() { return *m_store; }

    // The questions the two commands ask; tests answer them directly.
    // Nullopt when the operator cancels. The delete question gets the text
    // that names what goes (DeleteWhat).
    using TextPrompt = std::function<std::optional<QString>()>;
    using DeletePrompt = std::function<std::optional<QString>(const QString& what)>;
    void setFindPrompt(TextPrompt prompt) { m_findPrompt = std::move(prompt); }
    void setDeletePrompt(DeletePrompt prompt) { m_deletePrompt = std::move(prompt); }
    // What a delete of the first selected row takes: its serial number, all
    // of its registrations, and that the other selected rows stay.
    QString DeleteWhat() const;
    // Checks the delete password (default: the setting DeletePassword of the
    // program folder).
    using PasswordCheck = std::function<bool(const QString&)>;
    void setPasswordCheck(PasswordCheck check) { m_passwordCheck = std::move(check); }

    // Settles the reservation of a number by reading the attached handset
    // (the main window runs ResolveReservation on its device session).
    // Nullopt when it could not run (another command holds the device).
    using Resolver = std::function<std::optional<ResolveOutcome>(const QString& number)>;
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }

    // The selected row with the lowest index, or -1.
    int FirstSelectedRow() const;

public slots:
    void FillList();
    // Stores an edited cell: user-name or remark update keyed by the row's
    // serial number. A failure is reported and the cell keeps its old text.
    bool OnEndCellEdit(int row, int column, const QString& text);
    void OnListRightClick(const QPoint& pos);
    void OnFindSerial();
    void OnDeleteSerial();
    // "核对预留串号": settles the reservation of the first selected row when
    // it is reserved, tells the outcome and lists the registry afresh.
    void OnResolveSerial();

    // The find itself: from the first selected row (or the first row) down,
    // case-sensitive substring of the serial number, no wrap. True when found.
    bool FindSerial(const QString& text);
    // The delete itself, once the password was accepted: removes the first
    // selected row's registrations and the row. False when nothing went.
    bool DeleteSelectedSerial();

private:
    MsgResult message(const QString& text);

    std::unique_ptr<RegistryStore> m_store;
    RegistryConnection m_connection;
    MessageBoxes* m_messages;
    RegistryGrid* m_grid = nullptr;
    RegistryTableModel* m_model = nullptr;
    QMenu* m_menu = nullptr;
    TextPrompt m_findPrompt;
    DeletePrompt m_deletePrompt;
    QPushButton* m_findButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    PasswordCheck m_passwordCheck;
    Resolver m_resolver;
    QAction* m_resolveAction = nullptr;
};

}  // namespace tavok
