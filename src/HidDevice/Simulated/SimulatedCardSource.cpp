/*
 * Offers one pretend card to code that finds hardware through IDeviceSource. The factory picks a
 * row of KnownDevices, EnumDevices answers to that row's IDs with a made-up path, and CreateDevice
 * builds a card when given that same path back.
 */
#include "HidDevice/Simulated/SimulatedCardSource.h"

#include <string>

#include "HidDevice/KnownDevices.h"
#include "HidDevice/Simulated/CSimulatedCard.h"

namespace {

class SimulatedCardSource final : public IDeviceSource {
public:
    SimulatedCardSource(const KnownDevice& row, std::string path, std::filesystem::path saveFolder)
        : row_(row), path_(std::move(path)), saveFolder_(std::move(saveFolder)) {}

    int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId, uint16_t productId) override {
        // Both IDs must match; otherwise paths is left as it was.
        if (vendorId != row_.vendorId || productId != row_.productId) return 0;
        if (paths) (*paths)[0] = path_;
        return 1;
    }

    std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string& path) override {
        // Each matching call makes a fresh card, with none of an earlier one's downloads or
        // faults.
        if (path != path_) return nullptr;
        CSimulatedCard::Options options;
        options.answerOnOwnThread = true;
        options.replyDelay = std::chrono::milliseconds(1);
        options.keys = row_.model == ModelPro ? 2 : 3;
        options.saveFolder = saveFolder_;
        return std::make_unique<CSimulatedCard>(options);
    }

private:
    KnownDevice row_;
    std::string path_;
    std::filesystem::path saveFolder_;
};

}  // namespace

std::unique_ptr<IDeviceSource> MakeSimulatedCardSource(std::string_view model,
                                                       const std::filesystem::path& saveFolder) {
    // The first row of the wanted model wins, so its IDs are the ones the simulated card answers
    // to.
    for (const auto& row : KnownDevices) {
        const bool match = (model == "standard" && row.model == ModelStandard) ||
                           (model == "pro" && row.model == ModelPro);
        if (match) return std::make_unique<SimulatedCardSource>(row, "simulated-card-" + std::string(model), saveFolder);
    }
    return nullptr;
}
