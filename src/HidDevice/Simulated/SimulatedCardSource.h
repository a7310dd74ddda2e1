#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

#include "HidDevice/IDeviceSource.h"

// A device source holding one simulated card of the given model ("standard" or "pro"),
// answering on its own thread about as fast as the real card's USB link (1 ms a report).
// Finished downloads are saved in `saveFolder` unless it is empty. Null for an unknown
// model name.
std::unique_ptr<IDeviceSource> MakeSimulatedCardSource(std::string_view model,
                                                       const std::filesystem::path& saveFolder = {});
