#pragma once
// The open-file dialogs of the windows: they open in the working folder and
// show the kind of file asked for first, all files second (a firmware image
// or a font library may come under any name).
#include <QString>

class QWidget;

namespace tavok {

// "升级程序 (*.bin);;所有文件 (*)"
QString FirmwareFileFilter();
// "字库文件 (*.bin);;所有文件 (*)"
QString FontLibraryFileFilter();

// The system's open-file dialog over `parent`, in `folder`; empty when the
// operator cancels.
QString ChooseFileToOpen(QWidget* parent, const QString& folder, const QString& filter);

}  // namespace tavok
