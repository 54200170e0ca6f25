/*
 * Lists every entry below a folder as a map for test comparisons. Walk recurses depth-first with
 * opendir and readdir, using lstat so a link is recorded as "name@" and never followed, a folder
 * as "name/" with an empty value, and any other entry read whole in binary. Entries that cannot be
 * stat'ed are skipped, and a file that fails to open gets "<unreadable>". Tree starts the walk
 * with an empty relative path.
 */
#include "store_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>


namespace sg::test {
namespace {
// rel is the path below root with '/' separators, empty for root itself; a folder that cannot be
// opened adds nothing.
void Walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string child_rel = rel.empty() ? e->d_name : rel + "/" + e->d_name;
    std::string child = root + "/" + child_rel;
    struct stat st;
    // lstat rather than stat, so a link to a folder is neither descended into, which could leave
    // root or loop, nor read through.
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[child_rel + "/"] = "";
      Walk(root, child_rel, out);
    } else if (S_ISLNK(st.st_mode)) {
      out[child_rel + "@"] = "";
    } else {
      std::ifstream in(child, std::ios::binary);  // a native path: no code page conversion
      std::ostringstream bytes;
      bytes << in.rdbuf();
      // in is false when the file could not be opened, which is what turns the value into
      // "<unreadable>".
      out[child_rel] = in ? bytes.str() : "<unreadable>";
    }
  }
  ::closedir(d);
}
}  // namespace

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  Walk(root, "", out);
  return out;
}

}  // namespace sg::test
