/*
 * Builds the two file-dialog filters and opens the system's open-file dialog with an empty
 * caption, starting in the given folder.
 */
#include "app/base/FileChoice.h"

#include <QFileDialog>

namespace tavok {

QString FirmwareFileFilter() {
    return QStringLiteral("升级程序 (*.bin);;所有文件 (*)");
}

QString FontLibraryFileFilter() {
    return QStringLiteral("字库文件 (*.bin);;所有文件 (*)");
}

QString ChooseFileToOpen(QWidget* parent, const QString& folder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, {}, folder, filter);
}

}  // namespace tavok
