#include "HidDevice/CHidDeviceBuilder.h"

#include <algorithm>

CHidDeviceBuilder::CHidDeviceBuilder(std::unique_ptr<IDeviceSource> source)
    : source_(source ? std::move(source) : std::make_unique<HidrawDeviceSource>()) {}

CHidDeviceBuilder::~CHidDeviceBuilder() {
    // Close through the manager (which also detaches the protocol), then stop its thread,
    // and only then free the transport it was reading.
    if (manager_) manager_->Disconnect();
    manager_.reset();
    transport_.reset();
}

bool CHidDeviceBuilder::Init(ICommProtocol* protocol) {
    if (!protocol) return false;
    if (!manager_) manager_ = std::make_unique<CDeviceManager>();
    if (!manager_->HasReceiveThread()) {
        manager_.reset();
        return false;
    }
    protocol_ = protocol;
    return true;
}

int32_t CHidDeviceBuilder::Enumerate(uint16_t vendorId, uint16_t productId) {
    foundPaths_.fill(std::string());
    vendorId_ = vendorId;
    productId_ = productId;
    const int32_t n = source_->EnumDevices(&foundPaths_, vendorId, productId);
    foundCount_ = std::clamp<int32_t>(n, 0, static_cast<int32_t>(CHidBase::kMaxPaths));
    return n;
}

bool CHidDeviceBuilder::OpenFirst() {
    // A card can show several HID functions with the same ids; the one the manager accepts
    // (its 40-byte control interface) is the card.
    for (int32_t i = 0; i < foundCount_; ++i)
        if (OpenPath(foundPaths_[static_cast<size_t>(i)])) return true;
    return false;
}

bool CHidDeviceBuilder::OpenPath(const std::string& path) {
    if (!manager_ || !protocol_) return false;
    currentPath_.clear();
    // The manager may still hold the old transport; let go of it before destroying it.
    if (transport_) {
        manager_->Disconnect();
        transport_.reset();
    }
    auto transport = source_->CreateDevice(path);
    if (!transport) return false;
    if (!manager_->Connect(transport.get(), protocol_)) return false;
    transport_ = std::move(transport);
    currentPath_ = path;
    return true;
}
