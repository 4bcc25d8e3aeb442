#pragma once

#include <string>

namespace velmora
{

// Deletes an install folder with everything below it and reports whether it
// is gone. It never reaches through a link: a directory junction or symbolic
// link is removed as a link and its target is left alone. Read-only files are
// removed too. The folder's own "uninstall.exe" goes last, so a removal that
// stops part-way keeps the program the registered uninstall command names.
// Stops at the first entry that cannot be removed.
bool RemoveInstallFolder(const std::string& folderUtf8);

} // namespace velmora
