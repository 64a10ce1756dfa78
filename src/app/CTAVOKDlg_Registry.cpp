// Main-window handlers of the serial number and the registry.
#include "app/CTAVOKDlg.h"

#include "registry/SerialCommands.h"

namespace tavok {

void CTAVOKDlg::OnWriteSerial() {}

void CTAVOKDlg::OnReadSerial() {
    DeviceSession::Command cmd(session());
    if (cmd.ok()) tavok::OnReadSerial(session());
}

void CTAVOKDlg::OnShowRegisteredDevices() {}

} // namespace tavok
