// Where the program keeps its own files on this machine: the settings and registry
// files, the single-instance lock, and the program's own location.
#pragma once

#include <string>

namespace sg::sysint {

// $XDG_CONFIG_HOME/sitegrab, else ~/.config/sitegrab (native path, no trailing '/').
std::string ConfigFolder();
// Folder for the lock and the local channel: $XDG_RUNTIME_DIR/sitegrab when that
// variable names a folder, else the config folder.
std::string RuntimeFolder();
// Full path of the running program (from /proc/self/exe); empty when unknown.
std::string ProgramPath();
// The folder that holds the running program, no trailing '/'.
std::string ProgramFolder();
// The program's file name without its folder ("sitegrab").
std::string ProgramFileName();
// The core (code page 936) text of a native path, for handing to the fs layer.
std::string CorePath(const std::string& native_path);
// Creates the folder (and its parents) with owner-only access when it is missing.
bool EnsurePrivateFolder(const std::string& folder);

}  // namespace sg::sysint
