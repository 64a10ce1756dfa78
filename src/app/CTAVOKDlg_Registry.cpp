// Main-window handlers of the serial number and the registry.
#include <QLineEdit>

#include "app/CTAVOKDlg.h"
#include "app/registry/CListDlg.h"
#include "registry/ResponsiveStore.h"
#include "registry/SerialCommands.h"

namespace tavok {

void CTAVOKDlg::OnWriteSerial() {
    runCommand([this] {
        const auto& edits = m_serialFields;
        SerialFields fields{edits[0]->text(), edits[1]->text(), edits[2]->text(), edits[3]->text(), edits[4]->text()};
        // The same reserve, write, confirm sequence as the command line; the
        // window keeps painting while the registry is waited for.
        const RegistryConnection connection = RegistryConnectionFor(appPath());
        ResponsiveStore store(MakeRegistryStore(connection.backend));
        const WriteSerialOutcome written = WriteSerial(session(), store, connection, fields);
        // Label 1033 shows what the handset was read to hold, never a number
        // it is not known to hold.
        if (written.held) SetSerialLabel(SerialLabelText(*written.held));
        ShowNotices(written.notices);
        // Set without the typing limit: after 999 the field shows 1000.
        edits[0]->setText(fields.prefix);
        edits[1]->setText(fields.middle);
        edits[2]->setText(fields.sequence);
    });
}

void CTAVOKDlg::OnReadSerial() {
    runCommand([this] {
        const CommandResult read = ReadSerial(session());
        if (read.ok) SetSerialLabel(SerialLabelText(read.text));
        ShowNotices(read.notices);
    });
}

void CTAVOKDlg::OnShowRegisteredDevices() {
    const RegistryConnection connection = RegistryConnectionFor(appPath());
    CListDlg dlg(std::make_unique<ResponsiveStore>(MakeRegistryStore(connection.backend)), connection, this, this);
    // A reserved row is settled on this window's device session, over a
    // connection of its own.
    dlg.setResolver([this, connection](const QString& number) {
        std::optional<ResolveOutcome> outcome;
        runCommand([&] {
            ResponsiveStore store(MakeRegistryStore(connection.backend));
            outcome = ResolveReservation(session(), store, connection, number);
        });
        return outcome;
    });
    dlg.exec();
}

}  // namespace tavok
