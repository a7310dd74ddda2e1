#include "HidDevice/CDevicePresence.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "HidDevice/CHidDeviceBuilder.h"

namespace {

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

CDevicePresence::CDevicePresence(CHidDeviceBuilder& builder, DevicePresenceHooks hooks)
    : builder_(builder), hooks_(std::move(hooks)) {
    if (!hooks_.sleep) hooks_.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

void CDevicePresence::SetApplyModel(std::function<void(int32_t model)> applyModel) {
    hooks_.applyModel = std::move(applyModel);
}

bool CDevicePresence::OpenFirstKnown(bool apply) {
    for (const auto& row : KnownDevices) {
        if (builder_.Enumerate(row.vendorId, row.productId) > 0) {
            if (hooks_.setIdentity) hooks_.setIdentity(row);
            builder_.OpenFirst();  // a card that cannot be opened is not an error here
            if (apply && hooks_.applyModel) hooks_.applyModel(row.model);
            return true;
        }
    }
    return false;
}

bool CDevicePresence::DiscoverAtStartup() { return OpenFirstKnown(false); }

void CDevicePresence::OnDeviceRemoved(const std::string& path) {
    CDeviceManager* manager = builder_.Manager();
    // The receive loop may have seen the card go first and closed it; it is still ours.
    if (!manager || !manager->HoldsDevice() || !SamePathIgnoringCase(path, builder_.CurrentPath()))
        return;
    manager->Disconnect();
    hooks_.sleep(kRemovalPause);
    // Another supported card may still be plugged in. If none is, the identity stays that
    // of the removed card, so the menus keep offering its keys.
    OpenFirstKnown(true);
}

void CDevicePresence::OnDeviceArrived(const std::string& path, uint16_t vendorId, uint16_t productId) {
    CDeviceManager* manager = builder_.Manager();
    if (!manager || manager->IsOpen()) return;  // one card at a time
    const KnownDevice* row = FindKnownDevice(vendorId, productId);
    if (!row) return;
    if (hooks_.setIdentity) hooks_.setIdentity(*row);
    // A card the manager refuses stays closed, so a later arrival can still be opened.
    builder_.OpenPath(path);
    if (hooks_.applyModel) hooks_.applyModel(row->model);
}

void CDevicePresence::Shutdown() {
    CDeviceManager* manager = builder_.Manager();
    if (manager && manager->IsOpen()) manager->Disconnect();
}
