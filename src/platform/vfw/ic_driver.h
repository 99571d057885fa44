// The drivers behind the installable-compressor calls: what a driver is to
// the registry (ic.cpp), and the pieces the drivers share (their settings
// block, the quality scale).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/vfw/vfw.h"

namespace rix::platform {

// One open instance of a driver: answers the messages sent to it.
class IcDriver {
public:
    virtual ~IcDriver() = default;
    virtual LRESULT Message(uint32_t msg, intptr_t p1, intptr_t p2) = 0;
};

struct IcDriverDesc {
    FOURCC handler;
    const char *name;         // short name, at most 16 characters
    const char *description;  // at most 128 characters
    uint32_t flags;           // VIDCF_*
    // Other codes of the video it decodes (compared without case).
    std::span<const FOURCC> aliases;
    std::unique_ptr<IcDriver> (*create)(const IcDriverDesc &desc, uint32_t mode);
};

// The drivers in the order ICInfo lists them (ic_lavc.cpp).
std::span<const IcDriverDesc> IcDriverTable();

// A driver's settings: a versioned block of 32-bit values, which is what
// ICM_GETSTATE hands out and ICM_SETSTATE takes back.
struct IcSetting {
    uint32_t value, min, max;
};
class IcSettings {
public:
    explicit IcSettings(std::vector<IcSetting> fields) : fields_(std::move(fields)) {}
    uint32_t operator[](size_t i) const { return fields_[i].value; }
    int64_t Size() const { return 8 + 4 * static_cast<int64_t>(fields_.size()); }
    // ICM_GETSTATE: the size with a null buffer, else the bytes written.
    LRESULT Get(intptr_t buffer, intptr_t size) const;
    // ICM_SETSTATE: the bytes taken, or ICERR_BADPARAM for a block of
    // another version or size or a value out of its range (nothing changes).
    LRESULT Set(intptr_t buffer, intptr_t size);

private:
    std::vector<IcSetting> fields_;
};

// The quality of the options (0..10000, or -1 for the driver's default) as
// a quantiser scale from 1 (best) to 31.
int32_t IcQualityToScale(uint32_t quality, uint32_t defaultQuality);

inline constexpr uint32_t IcDefaultQuality = 7500;

}  // namespace rix::platform
