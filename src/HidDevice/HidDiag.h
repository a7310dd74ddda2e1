#pragma once
// Diagnostic lines of the device link carry the class-qualified function name
// ("CHidBase::Read"), which __func__ cannot give.

#include "platform/DiagLog.h"

#define HID_DIAG(function, ...) ::diag::Write(::diag::kError, __FILE__, __LINE__, function, __VA_ARGS__)
