/*
 * Packs every regular file below a folder into a zip archive with libzip, or, in a build without
 * it, reports that zips cannot be written. WriteZip opens the target truncated, collects relative
 * paths with ListFiles, and adds each as a file source named under top. libzip reads and
 * compresses the files only in zip_close, so the folder must stay in place until WriteZip returns.
 * On any failure the archive is discarded and the target file unlinked.
 */
#include "export/zip_writer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#ifdef SG_HAVE_LIBZIP
#include <zip.h>
#endif

namespace sg::portable {

#ifdef SG_HAVE_LIBZIP

namespace {

// Every regular file below folder, as paths relative to it.
void ListFiles(const std::string& folder, const std::string& relative, std::vector<std::string>& out) {
  DIR* d = ::opendir((folder + (relative.empty() ? "" : "/" + relative)).c_str());
  // A folder that cannot be opened, at any depth, is skipped silently, so its files are simply
  // left out.
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // For folder "out", relative "a" and entry "b.txt", rel is "a/b.txt", and the file is checked
    // at "out/a/b.txt".
    const std::string rel = relative.empty() ? e->d_name : relative + "/" + e->d_name;
    struct stat st {};
    // lstat does not follow symbolic links, so a link is neither descended into nor added: it is
    // neither a directory nor a regular file here.
    if (::lstat((folder + "/" + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) ListFiles(folder, rel, out);
    else if (S_ISREG(st.st_mode)) out.push_back(rel);
  }
  ::closedir(d);
}

}  // namespace

bool ZipAvailable() { return true; }

bool WriteZip(const std::string& folder, const std::string& zip_file, const std::string& top, std::string& error) {
  int code = 0;
  zip_t* archive = zip_open(zip_file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    error = "cannot create " + zip_file + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  std::vector<std::string> files;
  ListFiles(folder, "", files);
  for (const std::string& rel : files) {
    // The bytes are read when the archive is closed, from the folder that still exists then.
    zip_source_t* source = zip_source_file(archive, (folder + "/" + rel).c_str(), 0, 0);
    if (!source || zip_file_add(archive, (top + "/" + rel).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      // A source that zip_file_add did not take is still ours to free.
      if (source) zip_source_free(source);
      error = "cannot add " + rel + " to " + zip_file + ": " + zip_strerror(archive);
      zip_discard(archive);
      ::unlink(zip_file.c_str());
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    error = "cannot write " + zip_file + ": " + zip_strerror(archive);
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    ::unlink(zip_file.c_str());
    return false;
  }
  return true;
}

#else

bool ZipAvailable() { return false; }

bool WriteZip(const std::string&, const std::string&, const std::string&, std::string& error) {
  error = "this build cannot write zip files (libzip was not found)";
  return false;
}

#endif

}  // namespace sg::portable
