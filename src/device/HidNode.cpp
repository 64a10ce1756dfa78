#include "device/HidNode.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef TAVOK_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace tavok {

namespace {
QString NodeName(const QString& hidrawPath) {
    const QString node = QFileInfo(hidrawPath).fileName();
    return node.startsWith(QLatin1String("hidraw")) ? node : QString();
}
}  // namespace

QByteArray HidReportDescriptorOf(const QString& hidrawPath) {
    // hidapi 0.13 cannot tell the report lengths; the kernel publishes the
    // report descriptor beside the node.
    const QString node = NodeName(hidrawPath);
    if (node.isEmpty()) return {};
    QFile f(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(node));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString HidUsbPortOf(const QString& hidrawPath) {
    const QString node = NodeName(hidrawPath);
    if (node.isEmpty()) return {};
#ifdef TAVOK_HAVE_LIBUDEV
    QString port;
    if (udev* u = udev_new()) {
        const QByteArray name = node.toLocal8Bit();
        if (udev_device* d = udev_device_new_from_subsystem_sysname(u, "hidraw", name.constData())) {
            // The parent is owned by the child: not unreferenced here.
            if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device"))
                port = QString::fromLocal8Bit(udev_device_get_sysname(usb));
            udev_device_unref(d);
        }
        udev_unref(u);
    }
    return port;
#else
    // The sysfs path of the node runs through its USB device ("…/1-2/1-2.3/
    // 1-2.3:1.0/…"): the deepest directory named like a port path.
    static const QRegularExpression portName(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    QDir dir(QFileInfo(QStringLiteral("/sys/class/hidraw/%1/device").arg(node)).canonicalFilePath());
    while (!dir.isRoot()) {
        if (portName.match(dir.dirName()).hasMatch()) return dir.dirName();
        if (!dir.cdUp()) break;
    }
    return {};
#endif
}

bool HidMayOpen(const QString& hidrawPath) {
    const QByteArray path = hidrawPath.toLocal8Bit();
    return access(path.constData(), R_OK | W_OK) == 0;
}

}  // namespace tavok
