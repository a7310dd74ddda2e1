/*
 * Finds hidraw nodes through libudev and reads a node's report descriptor through hidraw ioctls.
 * ListNodes climbs from a node to its HID parent and hands that parent's HID_ID text to
 * ParseHidId, which splits it and has ParseHexField check the pieces. The platform object keeps no
 * state between calls, so one instance serves all callers.
 */
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "HidDevice/Device/HidBase/HidPlatform.h"
#include "HidDevice/HidDiag.h"

namespace {


// One deleter type serves all three libudev handles by overload, dropping the reference on early
// returns and on each pass of the device loop.
struct UdevDeleter {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
};

// Takes 1 to 8 digits, so the value fits 32 bits, and the whole field must be consumed: "12G"
// stops at the G and fails, though out then already holds 0x12.
bool ParseHexField(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && ptr == s.data() + s.size();
}

class LinuxPlatform final : public IHidPlatform {
public:
    int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }

    bool ReadReportDescriptor(int fd, std::vector<uint8_t>& out) override {
        int size = 0;
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE)
            return false;
        auto desc = std::make_unique<hidraw_report_descriptor>();
        // The kernel reads this field to learn how many bytes to copy, so it must be set before
        // the second ioctl.
        desc->size = static_cast<uint32_t>(size);
        if (::ioctl(fd, HIDIOCGRDESC, desc.get()) < 0) return false;
        out.assign(desc->value, desc->value + size);
        return true;
    }

    bool ListNodes(std::vector<HidNodeInfo>& out) override {
        out.clear();
        std::unique_ptr<udev, UdevDeleter> ctx(udev_new());
        if (!ctx) {
            HID_DIAG("CHidBase::EnumDevices", "malloc return NULL");
            return false;
        }
        std::unique_ptr<udev_enumerate, UdevDeleter> en(udev_enumerate_new(ctx.get()));
        if (!en) {
            HID_DIAG("CHidBase::EnumDevices", "malloc return NULL");
            return false;
        }
        udev_enumerate_add_match_subsystem(en.get(), "hidraw");
        const int rc = udev_enumerate_scan_devices(en.get());
        if (rc < 0) {
            HID_DIAG("CHidBase::EnumDevices",
                     "CHidBase::EnumDevices SetupDiGetDeviceInterfaceDetail failed. error=%ld\n",
                     static_cast<long>(-rc));
            return false;
        }
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
            const char* syspath = udev_list_entry_get_name(entry);
            std::unique_ptr<udev_device, UdevDeleter> dev(
                udev_device_new_from_syspath(ctx.get(), syspath));
            if (!dev) {
                // A node that vanished while we looked; the others still count.
                HID_DIAG("CHidBase::EnumDevices",
                         "CHidBase::EnumDevices SetupDiGetDeviceInterfaceDetail failed. error=%ld\n",
                         static_cast<long>(errno));
                continue;
            }
            const char* node = udev_device_get_devnode(dev.get());
            // The parent belongs to dev and carries no reference of its own: it must not be
            // unreferenced, and it ends with dev.
            udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev.get(), "hid", nullptr);
            const char* hidId = hid ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
            HidNodeInfo info;
            if (!node || !hidId || !ParseHidId(hidId, info.vendorId, info.productId)) continue;
            info.path = node;
            out.push_back(std::move(info));
        }
        return true;
    }
};

}  // namespace

IHidPlatform& LinuxHidPlatform() {
    static LinuxPlatform platform;
    return platform;
}

// In "0003:00001234:0000ABCD" the colons are at 4 and 13, giving 0x1234 and 0xABCD. The bus must
// parse but is then dropped; a third colon falls into the last field and fails it. The outputs are
// written only once everything has passed.
bool ParseHidId(std::string_view hidId, uint16_t& vendorId, uint16_t& productId) {
    const size_t a = hidId.find(':');
    if (a == std::string_view::npos) return false;
    const size_t b = hidId.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    uint32_t bus = 0, vid = 0, pid = 0;
    if (!ParseHexField(hidId.substr(0, a), bus) || !ParseHexField(hidId.substr(a + 1, b - a - 1), vid) ||
        !ParseHexField(hidId.substr(b + 1), pid))
        return false;
    // Eight digits can exceed a 16-bit id: 00012345 is refused, not cut down to 0x2345.
    if (vid > 0xFFFF || pid > 0xFFFF) return false;
    vendorId = static_cast<uint16_t>(vid);
    productId = static_cast<uint16_t>(pid);
    return true;
}
