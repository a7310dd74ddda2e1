#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "HidDevice/KnownDevices.h"

class CHidDeviceBuilder;

// What presence needs from the application: where the found card's identity goes and who
// applies its model to the main window. Any hook may be left empty.
struct DevicePresenceHooks {
    // Sets the application's deviceVid, devicePid and deviceModel from a table row.
    std::function<void(const KnownDevice&)> setIdentity;
    // The main window's controller shows the model (its background) and whether a card is
    // open: after a card was found, and after one went away with none to replace it (with
    // the model last found). Filled once a main window exists.
    std::function<void(int32_t model)> applyModel;
    // Runs `then` after the pause between closing a removed card and looking for another.
    // The program waits with a timer, so its window keeps working meanwhile; without a hook
    // the pause is slept.
    std::function<void(std::chrono::milliseconds, std::function<void()> then)> wait;
};

// Finds the card at start-up and follows it as cards come and go. Runs on the UI thread.
class CDevicePresence {
public:
    static constexpr std::chrono::milliseconds kRemovalPause{500};

    CDevicePresence(CHidDeviceBuilder& builder, DevicePresenceHooks hooks);

    // Opens the first present card in table order; true when one was found (opened or not).
    bool DiscoverAtStartup();
    // An interface with these ids appeared (ids from udev, never parsed from the path).
    // During the pause after a removal, arrivals and removals wait their turn, in order.
    void OnDeviceArrived(const std::string& path, uint16_t vendorId, uint16_t productId);
    void OnDeviceRemoved(const std::string& path);
    // Closes the open card at the end of the run; a pause under way is dropped.
    void Shutdown();
    bool IsPausing() const { return pausing_; }

    void SetApplyModel(std::function<void(int32_t model)> applyModel);

private:
    bool OpenFirstKnown(bool apply);
    void AfterRemovalPause();

    CHidDeviceBuilder& builder_;
    DevicePresenceHooks hooks_;
    bool pausing_ = false;
    int32_t model_ = ModelPro;  // of the card last found
    std::deque<std::function<void()>> waiting_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a pause's end checks it
};
