// The default save folder: the user's desktop folder with a trailing separator.
#pragma once

#include <string>

namespace sg::crawler {

// `xdg-user-dir DESKTOP` when it answers with a folder, else $HOME/Desktop; always
// ends with "/". Native (UTF-8) form.
std::string DefaultSaveFolder();

}  // namespace sg::crawler
