// Main-window handlers of the parameter transfer, firmware and font library.
#include "app/CTAVOKDlg.h"

namespace tavok {

void CTAVOKDlg::OnDownloadParameters() {}
void CTAVOKDlg::OnReadBackParameters() {}
void CTAVOKDlg::OnDownloadUpgrade() {}
void CTAVOKDlg::OnFontLibrary() {}

} // namespace tavok
