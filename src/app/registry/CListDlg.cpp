/*
 * Lists registered devices from a registry store in an editable table, and offers find, delete and
 * resolve on the selected row. RegistryTableModel holds the rows and hands each cell edit to a
 * commit handler; the dialog's handler writes that edit to the store first, and a failed write
 * rejects it. RegistryGrid opens the editor on a plain click in the current row. CListDlg opens
 * the store in FillList, resolves which row a command acts on through FirstSelectedRow, and can
 * swap its prompts and the password check for injected functions. The store stays open until the
 * dialog is destroyed.
 */
#include "app/registry/CListDlg.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/registry/CDelDlg.h"
#include "app/registry/CFindDlg.h"
#include "registry/Settings.h"

namespace tavok {

// --- model -------------------------------------------------------------------

void RegistryTableModel::setRows(std::vector<Row> rows) {
    // A full model reset tells the view to drop all selection and indexes, because every row may
    // have changed.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The table is flat, so no row has children.
int RegistryTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RegistryTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Returns a reference so setData can overwrite the stored text in place; any column other than the
// first three maps to the remark. The caller must pass a row in range.
QString& RegistryTableModel::cell(int r, int column) {
    Row& row = m_rows[static_cast<size_t>(r)];
    switch (column) {
        case TimeColumn:
            return row.time;
        case SerialColumn:
            return row.serial;
        case UserNameColumn:
            return row.userName;
        default:
            return row.remark;
    }
}

// The time column shows timeText() instead of the stored text; the other columns come straight
// from cell().
QVariant RegistryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    if (index.column() == TimeColumn) return m_rows[static_cast<size_t>(index.row())].timeText();
    // The const_cast only lets the read reuse cell(); nothing is written here.
    return const_cast<RegistryTableModel*>(this)->cell(index.row(), index.column());
}

QVariant RegistryTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // QStringList::value gives an empty string for a section outside the header list.
    return RegistryListHeaders().value(section);
}

Qt::ItemFlags RegistryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (isEditableColumn(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

// Three steps: reject anything that is not an edit of an editable cell, skip an unchanged value,
// and let the commit handler veto the new value before the model stores it.
bool RegistryTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount() || !isEditableColumn(index.column()))
        return false;
    const QString text = value.toString();
    QString& current = cell(index.row(), index.column());
    // An unchanged value counts as success without calling the commit handler, so closing an
    // editor untouched writes nothing.
    if (text == current) return true;  // nothing to store
    // When the handler refuses, the cell keeps its old text and the view is told the edit failed.
    if (m_commit && !m_commit(index.row(), index.column(), text)) return false;
    current = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

// Rejects a negative start, a zero count or a range past the end. Example: with 5 rows,
// removeRows(4, 2) fails, and removeRows(4, 1) removes the last row.
bool RegistryTableModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount()) return false;
    beginRemoveRows(parent, row, row + count - 1);
    m_rows.erase(m_rows.begin() + row, m_rows.begin() + row + count);
    endRemoveRows();
    return true;
}

// --- grid --------------------------------------------------------------------

void RegistryGrid::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first, so selection and the current index are updated before the
    // checks below.
    QTableView::mouseReleaseEvent(event);
    // Shift- or Ctrl-clicks only change the selection and never open an editor.
    if (event->button() != Qt::LeftButton || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || !RegistryTableModel::isEditableColumn(index.column())) return;
    // The editor opens only when the clicked row is already the current one.
    if (currentIndex().row() != index.row()) return;
    edit(index);
}

// --- window ------------------------------------------------------------------

CListDlg::CListDlg(std::unique_ptr<RegistryStore> store, RegistryConnection connection, MessageBoxes* messages,
                   QWidget* parent)
    : QDialog(parent), m_store(std::move(store)), m_connection(std::move(connection)), m_messages(messages) {
    // The layout below is set in dialog units of the shared dialog font, so every size grows with
    // that font.
    setWindowTitle(QStringLiteral("已登记设备列表"));
    setFont(DialogFont());
    const DialogUnits du(font());
    resize(du.x(386), du.y(206));

    // Each committed cell edit goes through OnEndCellEdit, so the database write happens before
    // the model changes.
    m_model = new RegistryTableModel(this);
    m_model->setCommitHandler(
        [this](int row, int column, const QString& text) { return OnEndCellEdit(row, column, text); });

    m_grid = new RegistryGrid(this);
    m_grid->setObjectName(QStringLiteral("ctl1019"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the edit key opens an editor; clicks are handled in RegistryGrid.
    m_grid->setEditTriggers(QAbstractItemView::EditKeyPressed);
    m_grid->setShowGrid(true);
    m_grid->setSortingEnabled(false);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setSectionsClickable(false);
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_grid->horizontalHeader()->setStretchLastSection(false);
    // Column widths of 120, 100, 100 and 100 pixels at 1.5 pixels per dialog
    // unit, grown with the font; the time column always shows a whole time.
    const double scale = std::max(1.0, du.x(400) / 600.0);
    // Example: if du.x(400) is 720 pixels, scale is 1.2 and the widths become 144, 120, 120 and
    // 120; below 600 pixels the scale stays 1.
    const int widths[] = {120, 100, 100, 100};
    for (int c = 0; c < RegistryTableModel::ColumnCount; ++c)
        m_grid->setColumnWidth(c, static_cast<int>(std::lround(widths[c] * scale)));
    // The sample date and time plus 16 pixels of margin sets a minimum width, which can only widen
    // the time column.
    const int timeWidth = m_grid->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16;
    m_grid->setColumnWidth(RegistryTableModel::TimeColumn,
                           std::max(m_grid->columnWidth(RegistryTableModel::TimeColumn), timeWidth));
    // The menu is built by OnListRightClick, so "核对预留串号" can be enabled for the selected row
    // first.
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, &CListDlg::OnListRightClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(du.x(1), 0, du.x(1), du.y(3));
    layout->addWidget(m_grid);
    // The two commands in sight, not only behind the right click.
    auto* buttons = new QHBoxLayout;
    // Auto-default is turned off for both buttons below, so Enter in the dialog presses neither,
    // above all not delete.
    m_findButton = new QPushButton(QStringLiteral("查找"), this);
    m_findButton->setObjectName(QStringLiteral("findButton"));
    m_findButton->setToolTip(QStringLiteral("查找对应串号 (从选中的行往下)"));
    m_deleteButton = new QPushButton(QStringLiteral("删除"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setToolTip(QStringLiteral("删除当前串号 (需要删除密码)"));
    for (QPushButton* b : {m_findButton, m_deleteButton}) {
        b->setAutoDefault(false);
        b->setFixedWidth(du.x(50));
    }
    buttons->addStretch();
    buttons->addWidget(m_findButton);
    buttons->addWidget(m_deleteButton);
    layout->addLayout(buttons);
    connect(m_findButton, &QPushButton::clicked, this, &CListDlg::OnFindSerial);
    connect(m_deleteButton, &QPushButton::clicked, this, &CListDlg::OnDeleteSerial);

    // The menu's find and delete run the same slots as the two buttons.
    m_menu = new QMenu(QStringLiteral("右键菜单"), this);
    m_menu->setObjectName(QStringLiteral("menu137"));
    QAction* find = m_menu->addAction(QStringLiteral("查找对应串号"));
    find->setObjectName(QStringLiteral("cmd32773"));
    QAction* del = m_menu->addAction(QStringLiteral("删除当前串号"));
    del->setObjectName(QStringLiteral("cmd32774"));
    connect(find, &QAction::triggered, this, &CListDlg::OnFindSerial);
    connect(del, &QAction::triggered, this, &CListDlg::OnDeleteSerial);
    // Stays disabled until a right click finds a reserved row and a resolver is set.
    m_resolveAction = m_menu->addAction(QStringLiteral("核对预留串号"));
    m_resolveAction->setObjectName(QStringLiteral("cmdResolveSerial"));
    m_resolveAction->setEnabled(false);
    connect(m_resolveAction, &QAction::triggered, this, &CListDlg::OnResolveSerial);

    // Loads the rows at once, so the list is filled when the dialog first shows.
    FillList();
}

// The store opened in FillList is closed only here.
CListDlg::~CListDlg() {
    m_store->Close();
}

// Without a MessageBoxes object nothing is shown, and the answer is Ok.
MsgResult CListDlg::message(const QString& text) {
    return m_messages ? m_messages->ShowMessage(text) : MsgResult::Ok;
}

// The rows are still read after a failed open; the table keeps its old rows unless
// ReadRegistryRows returns some.
void CListDlg::FillList() {
    if (!m_store->OpenConnection(m_connection)) {
        message(m_connection.error.isEmpty() ? QStringLiteral("无法打开数据库文件！")
                                             : QStringLiteral("无法打开数据库文件！\n(") + m_connection.error + ')');
    }
    if (auto rows = ReadRegistryRows(*m_store)) m_model->setRows(std::move(*rows));
}

// Only the user name and remark columns can be written. The statement takes the new text first and
// the row's serial second, and a false return makes setData keep the old text.
bool CListDlg::OnEndCellEdit(int row, int column, const QString& text) {
    if (row < 0 || row >= m_model->rowCount()) return false;
    const QString serial = m_model->row(row).serial;
    RegistryStatement statement;
    if (column == RegistryTableModel::UserNameColumn)
        statement = RegistryStatement::UpdateUserName;
    else if (column == RegistryTableModel::RemarkColumn)
        statement = RegistryStatement::UpdateRemark;
    else
        return false;
    if (!m_store->ExecuteStatement(statement, {text, serial})) {
        message(QStringLiteral("无法对数据库进行操作！"));
        return false;
    }
    return true;
}

// Resolve is offered only for a reserved row, and only when a resolver is set.
void CListDlg::OnListRightClick(const QPoint& pos) {
    const int row = FirstSelectedRow();
    m_resolveAction->setEnabled(m_resolver && row >= 0 && m_model->row(row).isReserved());
    m_menu->popup(m_grid->viewport()->mapToGlobal(pos));
}

// Returns the smallest selected row, whatever order the rows were selected in, or -1 when nothing
// is selected.
int CListDlg::FirstSelectedRow() const {
    const QModelIndexList rows = m_grid->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& i : rows)
        if (first < 0 || i.row() < first) first = i.row();
    return first;
}

// A case-sensitive substring search, starting at the first selected row itself or at the top when
// nothing is selected. An empty text matches the first row it checks.
bool CListDlg::FindSerial(const QString& text) {
    const int first = FirstSelectedRow();
    const int count = m_model->rowCount();
    for (int r = std::max(first, 0); r < count; ++r) {
        if (!m_model->row(r).serial.contains(text, Qt::CaseSensitive)) continue;
        QItemSelectionModel* sel = m_grid->selectionModel();
        const QModelIndex found = m_model->index(r, RegistryTableModel::SerialColumn);
        // The previous match is deselected so the selection moves to the new one.
        if (first >= 0)
            sel->select(m_model->index(first, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        sel->select(found, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current row to the match without changing the selection just made.
        sel->setCurrentIndex(found, QItemSelectionModel::NoUpdate);
        m_grid->scrollTo(found, QAbstractItemView::EnsureVisible);
        m_grid->setFocus();
        return true;
    }
    return false;
}

// A prompt returning no value means the operator cancelled, and nothing is searched or reported.
void CListDlg::OnFindSerial() {
    std::optional<QString> text;
    if (m_findPrompt) {
        text = m_findPrompt();
    } else {
        CFindDlg dlg(this);
        if (dlg.exec() == QDialog::Accepted) text = dlg.m_strFind;
    }
    if (text && !FindSerial(*text)) message(QStringLiteral("未找到含有\"%1\"的串号！").arg(*text));
}

// The store is asked to delete by serial first; the model row goes only after that succeeds, so a
// failed delete leaves the list as it was.
bool CListDlg::DeleteSelectedSerial() {
    const int row = FirstSelectedRow();
    if (row < 0) return false;
    if (!m_store->ExecuteStatement(RegistryStatement::Delete, {m_model->row(row).serial})) {
        message(QStringLiteral("无法对数据库进行操作！"));
        return false;
    }
    m_model->removeRow(row);
    return true;
}

// Example: a serial listed 3 times, with 2 rows selected, gives the first line plus
// "(此串号的3条登记都将删除)" and "(选中了2行, 只删除第一行)".
QString CListDlg::DeleteWhat() const {
    const int row = FirstSelectedRow();
    if (row < 0) return {};
    const QString serial = m_model->row(row).serial;
    QString what = QStringLiteral("将删除串号: %1").arg(serial);
    int same = 0;
    for (int r = 0; r < m_model->rowCount(); ++r) same += m_model->row(r).serial == serial ? 1 : 0;
    if (same > 1) what += QStringLiteral("\n(此串号的%1条登记都将删除)").arg(same);
    const int selected = static_cast<int>(m_grid->selectionModel()->selectedRows().size());
    if (selected > 1) what += QStringLiteral("\n(选中了%1行, 只删除第一行)").arg(selected);
    return what;
}

void CListDlg::OnDeleteSerial() {
    // The question names what goes; with nothing selected nothing would.
    const QString what = DeleteWhat();
    // An empty description means no row is selected, so no password is asked for.
    if (what.isEmpty()) {
        message(QStringLiteral("请先选中要删除的串号！"));
        return;
    }
    // The injected prompt gets the same description as the dialog would show.
    std::optional<QString> password;
    if (m_deletePrompt) {
        password = m_deletePrompt(what);
    } else {
        CDelDlg dlg(what, this);
        if (dlg.exec() == QDialog::Accepted) password = dlg.m_strPassword;
    }
    if (!password) return;
    // An injected check replaces reading the settings.
    bool right = false;
    if (m_passwordCheck) {
        right = m_passwordCheck(*password);
    } else {
        // Settings are read from the connection's folder each time, so a password changed
        // meanwhile is used.
        const Settings settings(m_connection.folder);
        // Unreadable settings, or settings without a delete password, never
        // fall back to the factory password.
        const QString unusable = settings.secretError(Settings::Secret::DeletePassword);
        // A non-empty error stops the delete and is shown as is.
        if (!unusable.isEmpty()) {
            message(unusable);
            return;
        }
        right = settings.checkDeletePassword(*password);
    }
    if (!right) {
        message(QStringLiteral("删除密码错误！"));
        return;
    }
    // The same first selected row that DeleteWhat described is the one deleted.
    DeleteSelectedSerial();
}

// Checks again that the row is reserved and a resolver is set, because the action can be triggered
// without a fresh right click.
void CListDlg::OnResolveSerial() {
    const int row = FirstSelectedRow();
    if (!m_resolver || row < 0 || !m_model->row(row).isReserved()) return;
    const QString serial = m_model->row(row).serial;
    // No outcome means the resolver did nothing to report, so the list is not reloaded.
    const std::optional<ResolveOutcome> outcome = m_resolver(serial);
    if (!outcome) return;
    if (m_messages) m_messages->ShowNotices(outcome->notices);
    // Reloading resets the model and its selection. In the reselect loop below each match clears
    // the selection, so the last row with that serial is the one left selected.
    FillList();
    // The row of the number stays selected when it is still listed.
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->row(r).serial == serial)
            m_grid->selectionModel()->select(m_model->index(r, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace tavok
