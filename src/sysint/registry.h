// A small registry of our own: keys under three roots holding typed values, kept in
// one file under the config folder. It carries the values that the system-proxy,
// browser and content-type code read and write, with the same names and types as on
// the platform this program came from, so that their contract stays checkable.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sg::sysint {

enum class RegRoot { CurrentUser, LocalMachine, ClassesRoot };
enum class RegType : std::uint32_t { Sz = 1, Binary = 3, Dword = 4 };

struct RegValue {
  RegType type = RegType::Sz;
  std::string data;  // raw bytes: REG_SZ with its terminating zero, REG_DWORD 4 bytes little-endian
  bool operator==(const RegValue&) const = default;
};

RegValue RegSz(std::string_view text);
RegValue RegDword(std::uint32_t value);
RegValue RegBinary(std::string_view bytes);
// The 32-bit number of a REG_DWORD value; nullopt for other types.
std::optional<std::uint32_t> DwordOf(const RegValue& value);

// Key paths and value names compare without regard to the case of ASCII letters.
// An empty value name is the key's default value.
class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key (and its parents) when missing, then stores the value.
  virtual bool SetValue(RegRoot root, std::string_view key, std::string_view name, const RegValue& value) = 0;
  virtual std::optional<RegValue> GetValue(RegRoot root, std::string_view key, std::string_view name) const = 0;
  virtual bool DeleteValue(RegRoot root, std::string_view key, std::string_view name) = 0;
  // Deletes a key that has no sub-keys, with its values.
  virtual bool DeleteKey(RegRoot root, std::string_view key) = 0;
  virtual bool KeyExists(RegRoot root, std::string_view key) const = 0;
};

// The operations the callers use. full_path is split at its last backslash into the
// key and the value name.
bool RegWrite(Registry& registry, RegRoot root, std::string_view full_path, const RegValue& value);
// Deletes the value named by the last component; when that fails, a key at the full path.
bool RegDelete(Registry& registry, RegRoot root, std::string_view full_path);
// The text of a value (up to its first zero byte); empty when the key or value cannot be read.
std::string RegReadText(const Registry& registry, RegRoot root, std::string_view full_path);
// The text of a key's default value; empty when missing.
std::string RegReadDefault(const Registry& registry, RegRoot root, std::string_view key);

// Held in memory, written through to a file on every change. A change whose file write
// fails is not applied, so what is read back is what the file holds.
class FileRegistry : public Registry {
 public:
  // file empty: no file, memory only (tests).
  explicit FileRegistry(std::string file);
  // ConfigFolder()/registry.txt
  static std::string DefaultFile();

  bool SetValue(RegRoot root, std::string_view key, std::string_view name, const RegValue& value) override;
  std::optional<RegValue> GetValue(RegRoot root, std::string_view key, std::string_view name) const override;
  bool DeleteValue(RegRoot root, std::string_view key, std::string_view name) override;
  bool DeleteKey(RegRoot root, std::string_view key) override;
  bool KeyExists(RegRoot root, std::string_view key) const override;

  const std::string& File() const { return file_; }

 private:
  struct Entry {
    std::string name;  // as first written
    RegValue value;
  };
  struct Key {
    std::string path;                    // as first written
    std::map<std::string, Entry> values;  // by lower-case name
  };
  using KeyMap = std::map<std::pair<int, std::string>, Key>;  // (root, lower-case path)

  void Load();
  bool Commit(KeyMap next);  // writes next to the file, then makes it current
  static std::string Serialise(const KeyMap& keys);

  std::string file_;
  mutable std::mutex mutex_;
  KeyMap keys_;
};

}  // namespace sg::sysint
