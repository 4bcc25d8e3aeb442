#pragma once

#include <cstdint>

namespace velmora
{

// Result of every installer and process-control operation.
using ResultCode = std::int32_t;
constexpr ResultCode kResultSuccess = 0;
constexpr ResultCode kResultFailure = static_cast<ResultCode>(0x80000000u);

} // namespace velmora
