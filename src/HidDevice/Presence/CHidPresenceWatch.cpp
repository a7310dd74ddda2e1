/*
 * Turns udev events for hidraw nodes into arrival and removal callbacks. Start() builds the chain
 * of context, monitor and socket notifier; each activation makes OnActivity() take one event and
 * pass its strings to Dispatch(), which picks the callback. Stop() takes the chain down and may be
 * called at any stage, also after a partly failed start.
 */
#include "HidDevice/Presence/CHidPresenceWatch.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

#include "HidDevice/CDevicePresence.h"
#include "HidDevice/Device/HidBase/HidPlatform.h"
#include "HidDevice/HidDiag.h"

namespace {
}

CHidPresenceWatch::CHidPresenceWatch(Arrived arrived, Removed removed, QObject* parent)
    : QObject(parent), arrived_(std::move(arrived)), removed_(std::move(removed)) {}

CHidPresenceWatch::~CHidPresenceWatch() { Stop(); }

bool CHidPresenceWatch::Start() {
    Stop();
    udev_ = udev_new();
    if (!udev_) return false;
    // The "udev" source delivers a node after its rules ran, so its permissions are final.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // A null devtype matches hidraw nodes of any type. The filter is set before receiving starts,
    // so unrelated events are not queued.
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        HID_DIAG("CHidPresenceWatch::Start", "cannot watch hidraw devices");
        Stop();
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnActivity(); });
    return true;
}

void CHidPresenceWatch::Stop() {
    // The notifier watches a descriptor owned by the monitor, so it must go first.
    notifier_.reset();
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_) udev_unref(udev_);
    udev_ = nullptr;
}

void CHidPresenceWatch::OnActivity() {
    if (!monitor_) return;
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (!dev) return;
    const char* action = udev_device_get_action(dev);
    const char* node = udev_device_get_devnode(dev);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
    // The strings and the parent belong to dev, so the callbacks run before it is released and
    // must not keep the raw pointers.
    Dispatch(action, node, hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr);
    udev_device_unref(dev);
}

void CHidPresenceWatch::Dispatch(const char* action, const char* node, const char* hidId) {
    if (!action || !node) return;
    if (std::strcmp(action, "add") == 0) {
        uint16_t vid = 0, pid = 0;
        // An arrival without a parsable HID_ID is dropped; a removal needs only the node path.
        if (hidId && ParseHidId(hidId, vid, pid) && arrived_) arrived_(node, vid, pid);
    } else if (std::strcmp(action, "remove") == 0) {
        if (removed_) removed_(node);
    }
}

std::unique_ptr<CHidPresenceWatch> CHidPresenceWatch::For(CDevicePresence& presence, QObject* parent) {
    // Both callbacks hold presence by reference, so it must outlive the watch.
    return std::make_unique<CHidPresenceWatch>(
        [&presence](const std::string& path, uint16_t vid, uint16_t pid) { presence.OnDeviceArrived(path, vid, pid); },
        [&presence](const std::string& path) { presence.OnDeviceRemoved(path); }, parent);
}
