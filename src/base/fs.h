// The file-system layer. Core code hands in path texts of code page 936 with '\\' or
// '/' separators; this layer turns '\\' into '/', converts GBK to the native UTF-8
// (bytes that are not valid GBK pass through unchanged) and makes the system call.
// Nothing else in the core touches the file system directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys_error.h"

namespace sg::fs {

// The native (UTF-8, '/'-separated) form of a core path text.
std::string NativePath(std::string_view core_path);
// The path as a report or a message names it: '\\' turned into '/', still a core text.
std::string ShownPath(std::string_view core_path);

bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
bool IsRegularFile(std::string_view path);

// Reads the whole file; nullopt when it cannot be read (missing, a folder, no access).
[[nodiscard]] std::optional<std::string> ReadWhole(std::string_view path);
// Creates or replaces the file with exactly these bytes. The bytes go to a temporary
// file beside the target that is renamed over it, so a reader never sees half a file.
// A symbolic link at the target is replaced, never followed. False on any failure.
[[nodiscard]] bool WriteWhole(std::string_view path, std::string_view bytes);
// The same, with the bytes read piece by piece: next fills its argument with the next
// piece and returns false when it cannot read (an empty piece ends the file).
[[nodiscard]] bool WriteStreamed(std::string_view path, const std::function<bool(std::string&)>& next);

// Opens a file for writing, created or emptied (a symbolic link there is not
// followed); the descriptor is the caller's to close. -1 on failure (LastError tells why).
[[nodiscard]] int CreateForWriting(std::string_view path);
// Closes a descriptor that CreateForWriting gave.
void Close(int fd);

// Writes all of bytes to an open file, through short writes and interrupted calls.
// False on failure (LastError tells why).
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

// A file with no name in folder, for bytes needed only while it is open: it is gone
// when its descriptor closes, also when the program ends without closing it. Where the
// file system cannot make one, a named file is made and removed at once. -1 on failure
// (LastError tells why); the descriptor is the caller's to close (Close).
[[nodiscard]] int CreateUnnamed(std::string_view folder);
// Appends n bytes of from, starting at offset, to the file to at its current position;
// the system copies them without passing them through this process where it can.
// False on failure, or when from has fewer bytes (LastError tells why).
[[nodiscard]] bool CopyRange(int from, std::uint64_t offset, std::uint64_t n, int to);
// Cuts a file being written back to size bytes and goes on writing there.
[[nodiscard]] bool TruncateTo(int fd, std::uint64_t size);

// A file being written beside the file it will become. Its bytes go to a temporary
// name in the target's folder; Commit renames it over the target (a symbolic link
// there is replaced, never followed), and a file dropped without Commit is removed, so
// the target never holds part of a body and an existing target stays until then.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file for target (its folder must exist). False on failure.
  [[nodiscard]] bool Create(std::string_view target);
  int Fd() const { return fd_; }
  // The bytes written so far (the file's size); 0 when there is no file.
  std::uint64_t Size() const;
  // Up to n bytes from offset; fewer at the end, 0 past it or on a read failure.
  std::size_t ReadAt(std::uint64_t offset, char* out, std::size_t n) const;
  // Closes the file and renames it to target, which must lie on the same file system
  // (normally the target given to Create). False on failure; the file is then removed.
  [[nodiscard]] bool Commit(std::string_view target);
  // Closes and removes the file.
  void Discard();

 private:
  int fd_ = -1;
  std::string tmp_;  // native path
};

// A regular file opened for reading; the descriptor closes with the object. For a
// sender that hands the bytes to the system (sendfile) instead of reading them in.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // False when the path is missing, a folder or cannot be read.
  [[nodiscard]] bool Open(std::string_view path);
  // The same, but a symbolic link as the last segment is not followed: false, with
  // LinkRefused() true. One lookup instead of an lstat before the open.
  [[nodiscard]] bool OpenNoFollow(std::string_view path);
  // The last open failed because its last segment is a symbolic link.
  bool LinkRefused() const { return link_refused_; }
  int Fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t Size() const { return size_; }
  // Up to n bytes from offset; fewer at the end, 0 past it or on a read failure.
  std::size_t ReadAt(std::uint64_t offset, char* out, std::size_t n) const;

 private:
  bool OpenWith(std::string_view path, int extra_flags);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool link_refused_ = false;
};

// A read-only view of a whole open file. While it lives, a helper thread keeps dropping
// the pages already read from this process (they stay in the page cache), so a routine
// that reads a large file once through it does not make the file resident here.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  // Maps size bytes of fd; false when it cannot (an empty file maps as empty).
  [[nodiscard]] bool Map(int fd, std::uint64_t size);
  std::string_view Bytes() const { return bytes_; }

 private:
  struct Trimmer;
  std::string_view bytes_;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  Trimmer* trimmer_ = nullptr;
};

// The system's error number of the last failed WriteWhole, WriteStreamed, MakeDir or
// MakeDirs on this thread, and its text as the system names it ("No space left on device").
int LastError();
std::string ErrorText(int error);
// The same error with its text as a core text, for a report or a message box.
SysError LastSysError();
// Reports "cannot write <path>: <the last error's text>" as an error.
void ReportWriteFailure(std::string_view core_path);

// Creates one directory; true when it exists afterwards.
bool MakeDir(std::string_view path);
// Creates every missing level; true when the whole path exists as a folder afterwards.
bool MakeDirs(std::string_view path);
// Removes a file or an empty folder.
bool Delete(std::string_view path);
// Removes a folder with everything in it (used by tests and clean-up only).
bool DeleteTree(std::string_view path);
// True when path (or one of its existing ancestors up to root) is a symbolic link.
bool HasSymlinkBetween(std::string_view root, std::string_view path);
// Copies a file, keeping nothing but the bytes; mode bits are set as given.
[[nodiscard]] bool CopyFile(std::string_view from, std::string_view to, unsigned mode);
std::vector<std::string> ListDir(std::string_view path);
// A regular file's size and modification time (nanoseconds since the epoch); nullopt
// when it is missing or no regular file.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t device = 0, inode = 0;  // tell a file made anew under the same name
};
std::optional<FileStamp> StampOf(std::string_view path);
// Renames a file within one file system, replacing the target; false on failure.
[[nodiscard]] bool Rename(std::string_view from, std::string_view to);
// Reads a file piece by piece (each at most 1 MiB) into each; false when it cannot be read.
[[nodiscard]] bool ReadPieces(std::string_view path, const std::function<void(std::string_view)>& each);

}  // namespace sg::fs
