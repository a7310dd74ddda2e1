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
    if (!hooks_.wait)
        hooks_.wait = [](std::chrono::milliseconds ms, std::function<void()> then) {
            std::this_thread::sleep_for(ms);
            then();
        };
}

void CDevicePresence::SetApplyModel(std::function<void(int32_t model)> applyModel) {
    hooks_.applyModel = std::move(applyModel);
}

bool CDevicePresence::OpenFirstKnown(bool apply) {
    for (const auto& row : KnownDevices) {
        if (builder_.Enumerate(row.vendorId, row.productId) > 0) {
            if (hooks_.setIdentity) hooks_.setIdentity(row);
            model_ = row.model;
            builder_.OpenFirst();  // a card that cannot be opened is not an error here
            if (apply && hooks_.applyModel) hooks_.applyModel(row.model);
            return true;
        }
    }
    return false;
}

bool CDevicePresence::DiscoverAtStartup() { return OpenFirstKnown(false); }

void CDevicePresence::OnDeviceRemoved(const std::string& path) {
    if (pausing_) {
        waiting_.push_back([this, path] { OnDeviceRemoved(path); });
        return;
    }
    CDeviceManager* manager = builder_.Manager();
    // The receive loop may have seen the card go first and closed it; it is still ours.
    if (!manager || !manager->HoldsDevice() || !SamePathIgnoringCase(path, builder_.CurrentPath()))
        return;
    manager->Disconnect();
    pausing_ = true;
    std::weak_ptr<int> alive = alive_;
    hooks_.wait(kRemovalPause, [this, alive] {
        if (!alive.expired()) AfterRemovalPause();
    });
}

void CDevicePresence::AfterRemovalPause() {
    pausing_ = false;
    // Another supported card may still be plugged in. If none is, the identity stays that
    // of the removed card, so the menus keep offering its keys.
    // If none is, the main window still hears of it: it shows that no card is connected.
    if (!OpenFirstKnown(true) && hooks_.applyModel) hooks_.applyModel(model_);
    // What came meanwhile, in its order (a later removal may start a pause again).
    while (!pausing_ && !waiting_.empty()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }
}

void CDevicePresence::OnDeviceArrived(const std::string& path, uint16_t vendorId, uint16_t productId) {
    if (pausing_) {
        waiting_.push_back([this, path, vendorId, productId] { OnDeviceArrived(path, vendorId, productId); });
        return;
    }
    CDeviceManager* manager = builder_.Manager();
    if (!manager || manager->IsOpen()) return;  // one card at a time
    const KnownDevice* row = FindKnownDevice(vendorId, productId);
    if (!row) return;
    if (hooks_.setIdentity) hooks_.setIdentity(*row);
    model_ = row->model;
    // A card the manager refuses stays closed, so a later arrival can still be opened.
    builder_.OpenPath(path);
    if (hooks_.applyModel) hooks_.applyModel(row->model);
}

void CDevicePresence::Shutdown() {
    alive_ = std::make_shared<int>(0);  // a pause under way ends without effect
    pausing_ = false;
    waiting_.clear();
    CDeviceManager* manager = builder_.Manager();
    if (manager && manager->IsOpen()) manager->Disconnect();
}
