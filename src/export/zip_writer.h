// Packs a folder into a zip file (libzip), every file below one top folder.
#pragma once

#include <string>

namespace sg::portable {

bool ZipAvailable();
// folder and zip_file are native paths; the entries are named top/<path below folder>.
// False with the reason in error; a half-written archive is not left behind.
bool WriteZip(const std::string& folder, const std::string& zip_file, const std::string& top, std::string& error);

}  // namespace sg::portable
