// The settings file: INI text of code page 936, read and written one key at a time.
// A bare file name ("Chenglan.ini") lives in the config folder.
#pragma once

#include <string>
#include <string_view>

namespace sg::shell {

// Longest value a read returns (the reader's buffer of 10240 bytes, less its terminator).
inline constexpr std::size_t kProfileReadLimit = 10239;

// Where a settings file name points (a core path text): a bare name goes into the
// config folder.
std::string ProfilePath(std::string_view file_name);

// Section and key names compare without regard to ASCII case; spaces around names and
// values do not count; a value in matching quotes loses them. A missing file, section
// or key gives default_value.
std::string GetPrivateProfileString(std::string_view file_name, std::string_view section, std::string_view key,
                                    std::string_view default_value);
// Replaces the key's line, or adds the key at the end of its section, or adds the
// section at the end of the file (CRLF line ends). False when the file cannot be written.
bool WritePrivateProfileString(std::string_view file_name, std::string_view section, std::string_view key,
                               std::string_view value);

}  // namespace sg::shell
