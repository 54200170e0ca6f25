/*
 * Keeps the registry as a map in memory, mirrored to a tab-separated text file. Keys and value
 * names are looked up by their ASCII lower-case form, while the spelling first written is kept for
 * output. Every change copies the whole map, has Commit write that copy to the file and only then
 * makes it current, all under one mutex. The file is read once, when the object is built. The free
 * helpers split full paths at their last backslash and pack or unpack typed value data.
 */
#include "sysint/registry.h"

#include <cstdio>

#include "base/fs.h"
#include "base/text.h"
#include "sysint/config_paths.h"

namespace sg::sysint {

namespace {

// Indexed by the RegRoot value as an int, so the order must match the enum: CurrentUser,
// LocalMachine, ClassesRoot.
constexpr const char* kRootNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};

std::string KeyId(std::string_view path) { return ToLowerAscii(path); }

// Names and data go into the file with every byte that could break a line or a field
// (controls, '%', DEL) written as %XX.
std::string Escape(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // A tab (0x09) becomes %09 and '%' becomes %25, so a field never holds a raw tab or line
    // break.
    if (c < 0x20 || c == '%' || c == 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' that is not followed by two hex digits is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Always yields at least one field and keeps empty fields, so a, tab, tab, b gives three fields
// with an empty middle one.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

const char* TypeName(RegType type) {
  switch (type) {
    case RegType::Sz: return "REG_SZ";
    case RegType::Binary: return "REG_BINARY";
    case RegType::Dword: return "REG_DWORD";
  }
  return "REG_BINARY";
}

std::optional<RegType> TypeOf(std::string_view name) {
  if (name == "REG_SZ") return RegType::Sz;
  if (name == "REG_BINARY") return RegType::Binary;
  if (name == "REG_DWORD") return RegType::Dword;
  return std::nullopt;
}

std::optional<int> RootOf(std::string_view name) {
  for (int i = 0; i < 3; ++i)
    if (name == kRootNames[i]) return i;
  return std::nullopt;
}

// Splits at the last backslash that is not the trail byte of a double-byte character.
void SplitPath(std::string_view full_path, std::string_view& key, std::string_view& name) {
  size_t slash = RFind(full_path, "\\");
  if (slash == npos) {
    key = {};
    name = full_path;
  } else {
    key = full_path.substr(0, slash);
    name = full_path.substr(slash + 1);
  }
}

}  // namespace

RegValue RegSz(std::string_view text) { return RegValue{RegType::Sz, std::string(text) + '\0'}; }

RegValue RegDword(std::uint32_t value) {
  std::string data(4, '\0');
  // Stored little-endian: 0x12345678 becomes the bytes 78 56 34 12, and DwordOf reads them back
  // from the last byte down.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return RegValue{RegType::Dword, data};
}

RegValue RegBinary(std::string_view bytes) { return RegValue{RegType::Binary, std::string(bytes)}; }

std::optional<std::uint32_t> DwordOf(const RegValue& value) {
  if (value.type != RegType::Dword || value.data.size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(value.data[i]);
  return v;
}

bool RegWrite(Registry& registry, RegRoot root, std::string_view full_path, const RegValue& value) {
  std::string_view key, name;
  SplitPath(full_path, key, name);
  return registry.SetValue(root, key, name, value);
}

bool RegDelete(Registry& registry, RegRoot root, std::string_view full_path) {
  std::string_view key, name;
  SplitPath(full_path, key, name);
  // The value is tried first; only when deleting it fails is the whole path taken as a key to
  // delete.
  if (registry.DeleteValue(root, key, name)) return true;
  return registry.DeleteKey(root, full_path);
}

std::string RegReadText(const Registry& registry, RegRoot root, std::string_view full_path) {
  std::string_view key, name;
  SplitPath(full_path, key, name);
  auto value = registry.GetValue(root, key, name);
  if (!value) return {};
  const std::string& data = value->data;
  // The data is cut at its first zero byte, which drops the terminator RegSz adds; data without a
  // zero byte is returned whole.
  return data.substr(0, data.find('\0'));
}

std::string RegReadDefault(const Registry& registry, RegRoot root, std::string_view key) {
  auto value = registry.GetValue(root, key, "");
  if (!value) return {};
  return value->data.substr(0, value->data.find('\0'));
}

FileRegistry::FileRegistry(std::string file) : file_(std::move(file)) { Load(); }

std::string FileRegistry::DefaultFile() { return ConfigFolder() + "/registry.txt"; }

// One line per key ("K root path") and per value ("V root path name type data").
std::string FileRegistry::Serialise(const KeyMap& keys) {
  // The map is ordered by root and lower-case path, so each parent key is written before its
  // sub-keys. Every key gets its own K line, so keys without values survive a reload.
  std::string out = "# sitegrab registry: K root key | V root key name type data (bytes < 0x20 and % as %XX)\n";
  for (const auto& [id, key] : keys) {
    const char* root = kRootNames[id.first];
    out += std::string("K\t") + root + '\t' + Escape(key.path) + '\n';
    for (const auto& [lname, entry] : key.values) {
      out += std::string("V\t") + root + '\t' + Escape(key.path) + '\t' + Escape(entry.name) + '\t' +
             TypeName(entry.value.type) + '\t' + Escape(entry.value.data) + '\n';
    }
  }
  return out;
}

void FileRegistry::Load() {
  if (file_.empty()) return;
  auto text = fs::ReadWhole(CorePath(file_));
  if (!text) return;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    auto f = SplitTabs(line);
    // The header, blank lines and lines with fewer than three fields are skipped. Both K and V
    // lines create their key, and the first spelling seen is the one kept.
    if (f.size() < 3 || line.empty() || line[0] == '#') continue;
    auto root = RootOf(f[1]);
    if (!root) continue;
    std::string path = Unescape(f[2]);
    Key& key = keys_[{*root, KeyId(path)}];
    if (key.path.empty()) key.path = path;
    // A V line counts only with exactly six fields and a known type name; a later line for the
    // same name replaces an earlier one.
    if (f[0] == "V" && f.size() == 6) {
      auto type = TypeOf(f[4]);
      if (!type) continue;
      std::string name = Unescape(f[3]);
      key.values[KeyId(name)] = Entry{name, RegValue{*type, Unescape(f[5])}};
    }
  }
}

bool FileRegistry::Commit(KeyMap next) {
  if (!file_.empty()) {
    size_t slash = file_.rfind('/');
    if (slash != std::string::npos && slash > 0) EnsurePrivateFolder(file_.substr(0, slash));
    // When the write fails, keys_ stays as it was, so memory never runs ahead of the file.
    if (!fs::WriteWhole(CorePath(file_), Serialise(next))) return false;
  }
  keys_ = std::move(next);
  return true;
}

bool FileRegistry::SetValue(RegRoot root, std::string_view key, std::string_view name, const RegValue& value) {
  std::lock_guard lock(mutex_);
  KeyMap next = keys_;
  int r = static_cast<int>(root);
  // Opening a key creates its missing parents, as the platform's create call does.
  size_t pos = 0;
  for (;;) {
    size_t slash = Find(key, "\\", pos);
    std::string_view part = key.substr(0, slash == npos ? key.size() : slash);
    if (!part.empty()) {
      Key& k = next[{r, KeyId(part)}];
      if (k.path.empty()) k.path = std::string(part);
    }
    if (slash == npos) break;
    pos = slash + 1;
  }
  Key& k = next[{r, KeyId(key)}];
  if (k.path.empty()) k.path = std::string(key);
  // A name that differs only in case replaces the old entry, spelling included.
  k.values[KeyId(name)] = Entry{std::string(name), value};
  return Commit(std::move(next));
}

std::optional<RegValue> FileRegistry::GetValue(RegRoot root, std::string_view key, std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = keys_.find({static_cast<int>(root), KeyId(key)});
  if (it == keys_.end()) return std::nullopt;
  auto v = it->second.values.find(KeyId(name));
  if (v == it->second.values.end()) return std::nullopt;
  return v->second.value;
}

bool FileRegistry::DeleteValue(RegRoot root, std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = keys_.find({static_cast<int>(root), KeyId(key)});
  // Nothing is written when the key or value is absent, and the key itself stays even when its
  // last value is deleted.
  if (it == keys_.end() || !it->second.values.count(KeyId(name))) return false;
  KeyMap next = keys_;
  next[it->first].values.erase(KeyId(name));
  return Commit(std::move(next));
}

bool FileRegistry::DeleteKey(RegRoot root, std::string_view key) {
  std::lock_guard lock(mutex_);
  int r = static_cast<int>(root);
  std::string id = KeyId(key);
  auto it = keys_.find({r, id});
  if (it == keys_.end()) return false;
  // A key with sub-keys stays, as on the platform.
  std::string prefix = id + "\\";
  // Every later key of the same root is checked, not only the next one, because a sibling such as
  // a-b sorts between a and a\x.
  for (auto next = std::next(it); next != keys_.end() && next->first.first == r; ++next)
    if (StartsWith(next->first.second, prefix)) return false;
  KeyMap next = keys_;
  next.erase({r, id});
  return Commit(std::move(next));
}

bool FileRegistry::KeyExists(RegRoot root, std::string_view key) const {
  std::lock_guard lock(mutex_);
  return keys_.count({static_cast<int>(root), KeyId(key)}) != 0;
}

}  // namespace sg::sysint
