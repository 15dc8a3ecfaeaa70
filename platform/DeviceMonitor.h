#pragma once
#include <QObject>
#include <functional>

class QSocketNotifier;
class QFileSystemWatcher;
struct udev;
struct udev_monitor;

// Tells when a serial device (tty subsystem) is added or removed. Watches udev's events; where udev is
// missing it watches the entries of /dev instead. Runs on the thread that builds it (the UI thread).
class DeviceMonitor : public QObject
{
    Q_OBJECT
public:
    explicit DeviceMonitor(std::function<void()> onChange, QObject *parent = nullptr);
    ~DeviceMonitor() override;

private:
    void ReadUdevEvents();

    std::function<void()> onChange;
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;
    QFileSystemWatcher *watcher = nullptr;
};
