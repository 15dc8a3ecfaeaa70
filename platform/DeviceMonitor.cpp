/*
 * Calls onChange when tty devices appear or vanish, reading udev events through a socket notifier.
 * If udev cannot be set up, it watches the /dev directory instead, where any change counts.
 */
#include "DeviceMonitor.h"

#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>

DeviceMonitor::DeviceMonitor(std::function<void()> onChange, QObject *parent)
    : QObject(parent), onChange(std::move(onChange))
{
    context = udev_new();
    if (context)
        monitor = udev_monitor_new_from_netlink(context, "udev");
    // A monitor that cannot filter or start receiving is dropped, so the /dev fallback takes over.
    if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
                    udev_monitor_enable_receiving(monitor) < 0)) {
        udev_monitor_unref(monitor);
        monitor = nullptr;
    }
    if (monitor) {
        notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &DeviceMonitor::ReadUdevEvents);
        return;
    }
    watcher = new QFileSystemWatcher(this);
    watcher->addPath("/dev");
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { this->onChange(); });
}

DeviceMonitor::~DeviceMonitor()
{
    // The notifier goes before the monitor whose descriptor it watches.
    delete notifier;
    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
}

void DeviceMonitor::ReadUdevEvents()
{
    // Drain every waiting event; arrivals and removals both count.
    bool changed = false;
    // Loops until no device is returned, so onChange runs at most once per batch of events.
    while (udev_device *device = udev_monitor_receive_device(monitor)) {
        const char *action = udev_device_get_action(device);
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
            changed = true;
        udev_device_unref(device);
    }
    if (changed)
        onChange();
}
