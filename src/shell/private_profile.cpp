/*
 * Reads and writes "key=value" entries under "[section]" headers in a text settings file, which
 * lies in the config folder when the name given has no slash or backslash. Section and key names
 * are trimmed of blanks and match without regard to ASCII case; lines split on LF, with a trailing
 * CR dropped. A read returns the first match or the default, cut to kProfileReadLimit bytes. A
 * write rewrites the whole file with CRLF line ends: it replaces the first matching key, adds the
 * entry at the end of its section, or appends a new section.
 */
#include "shell/private_profile.h"

#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "sysint/config_paths.h"

namespace sg::shell {

namespace {

// Names lose their leading control bytes and spaces before use.
std::string_view SkipLeading(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && static_cast<unsigned char>(name[i]) <= 32) ++i;
  return name.substr(i);
}

std::string_view TrimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

// A last line without a newline is kept; a file ending in "\n" gives no empty last line, and an
// empty file gives no lines.
std::vector<std::string> SplitLines(const std::string& file) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t nl = file.find('\n', start);
    size_t end = nl == std::string::npos ? file.size() : nl;
    std::string line = file.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The section name of a "[name]" line; nullopt for other lines.
std::optional<std::string_view> SectionOf(std::string_view line) {
  std::string_view t = TrimBlanks(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the first ']' is ignored: "[ Main ] x" gives "Main".
  return TrimBlanks(t.substr(1, close - 1));
}

bool SameName(std::string_view a, std::string_view b) { return ToLowerAscii(a) == ToLowerAscii(b); }

// The key of a "key=value" line and its value; false for other lines.
bool KeyValueOf(std::string_view line, std::string_view& key, std::string_view& value) {
  // The split is at the first '=', so a value may hold '='; a line without one is not an entry.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = TrimBlanks(line.substr(0, eq));
  value = TrimBlanks(line.substr(eq + 1));
  return true;
}

}  // namespace

std::string ProfilePath(std::string_view file_name) {
  std::string name(SkipLeading(file_name));
  if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos)
    return sysint::CorePath(sysint::ConfigFolder()) + "/" + name;
  return name;
}

std::string GetPrivateProfileString(std::string_view file_name, std::string_view section, std::string_view key,
                                    std::string_view default_value) {
  section = SkipLeading(section);
  key = SkipLeading(key);
  std::string result(default_value);
  // When ReadWhole gives nothing, the default stands.
  if (auto file = fs::ReadWhole(ProfilePath(file_name))) {
    bool in_section = false;
    for (const auto& line : SplitLines(*file)) {
      if (auto name = SectionOf(line)) {
        // The break below makes the first matching key win, even when a later header repeats the
        // section name.
        in_section = SameName(*name, TrimBlanks(section));
        continue;
      }
      std::string_view k, v;
      if (in_section && KeyValueOf(line, k, v) && SameName(k, TrimBlanks(key))) {
        // One pair of matching quotes is removed: "\"a b\"" gives "a b"; a lone quote or a mixed
        // pair stays.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
          v = v.substr(1, v.size() - 2);
        result = std::string(v);
        break;
      }
    }
  }
  // The default is cut as well, not only a value from the file.
  if (result.size() > kProfileReadLimit) {
    result.resize(kProfileReadLimit);
    // Never end on the first byte of a double-byte character.
    if (!IsCharBoundary(result, result.size())) result.pop_back();
  }
  return result;
}

bool WritePrivateProfileString(std::string_view file_name, std::string_view section, std::string_view key,
                               std::string_view value) {
  section = TrimBlanks(SkipLeading(section));
  key = TrimBlanks(SkipLeading(key));
  // A line end inside a name or value would make a line of its own.
  for (std::string_view part : {section, key, value})
    if (part.find_first_of("\r\n") != std::string_view::npos) return false;
  // Names trimmed to nothing are refused; an empty value is allowed and writes "key=".
  if (section.empty() || key.empty()) return false;
  const std::string path = ProfilePath(file_name);
  std::vector<std::string> lines;
  if (auto file = fs::ReadWhole(path)) lines = SplitLines(*file);
  const std::string entry = std::string(key) + "=" + std::string(value);

  bool in_section = false, found_section = false;
  size_t insert_at = lines.size();
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (auto name = SectionOf(lines[i])) {
      // Only the first section of the name is searched; later headers of the same name are left
      // alone.
      if (in_section) break;  // end of our section
      in_section = SameName(*name, section);
      if (in_section) {
        found_section = true;
        // Right after the header by default, so an empty section gets the entry first; each
        // non-empty line in it moves the point on, keeping trailing blank lines after the new
        // entry.
        insert_at = i + 1;
      }
      continue;
    }
    if (!in_section) continue;
    std::string_view k, v;
    if (KeyValueOf(lines[i], k, v) && SameName(k, key)) {
      lines[i] = entry;
      done = true;
    } else if (!TrimBlanks(lines[i]).empty()) {
      insert_at = i + 1;  // after the section's last non-empty line
    }
  }
  if (!done) {
    if (found_section) {
      // E.g. lines "[A]", "x=1", "", "[B]" and a write of A/y=2: insert_at is 2, giving "[A]",
      // "x=1", "y=2", "", "[B]".
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
    } else {
      // A new section goes at the very end of the file, after any blank lines.
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(entry);
    }
  }
  std::string out;
  // Every line, the last one too, ends in CRLF, whatever the file used before.
  for (const auto& line : lines) out += line + "\r\n";
  size_t slash = path.rfind('/');
  // The parent folder is made first; a path with no folder part, or one directly under the root,
  // is written as it is.
  if (slash != std::string::npos && slash > 0) fs::MakeDirs(path.substr(0, slash));
  return fs::WriteWhole(path, out);
}

}  // namespace sg::shell
