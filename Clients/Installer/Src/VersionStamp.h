#pragma once

namespace velmora
{

// Compiled-in version of this client release. Only the full version is read,
// by the uninstall entry.
constexpr char kFullVersion[] = "5.4.30427";
constexpr char kBuildDate[] = "2021-12-03";
constexpr char kBuildNumber[] = "30427";
constexpr char kShortVersion[] = "5.4.0";

} // namespace velmora
