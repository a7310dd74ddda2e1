#pragma once
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class CDevicePresence;
struct udev;
struct udev_monitor;

// Watches hidraw nodes come and go through a udev monitor, delivered on the thread that owns
// this object (the UI thread) by a socket notifier. Arrivals carry the ids of the node's
// HID parent.
class CHidPresenceWatch : public QObject {
public:
    using Arrived = std::function<void(const std::string& path, uint16_t vendorId, uint16_t productId)>;
    using Removed = std::function<void(const std::string& path)>;

    CHidPresenceWatch(Arrived arrived, Removed removed, QObject* parent = nullptr);
    ~CHidPresenceWatch() override;

    // Cancels a running watch first; false when no monitor can be had (no udev).
    bool Start();
    void Stop();
    bool IsWatching() const { return monitor_ != nullptr; }

    // A watch that feeds the presence logic.
    static std::unique_ptr<CHidPresenceWatch> For(CDevicePresence& presence, QObject* parent = nullptr);

    // One udev event: "add" with the HID parent's HID_ID, or "remove"; others are ignored.
    void Dispatch(const char* action, const char* node, const char* hidId);

private:
    void OnActivity();

    Arrived arrived_;
    Removed removed_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};
