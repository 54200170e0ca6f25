// `sitegrab import FILE.warc[.gz] [--save-folder DIR]`: a web archive, written by this
// program or another tool, becomes a site folder copy that serves itself.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/warc_import.h"
#include "base/notifier.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/serving_files.h"
#include "shell/settings.h"
#include "sysint/process.h"

namespace {

// Both fields are filled by the parser below; the rule that exactly one file is given is checked
// in RunImport, not by the parser.
struct Options {
  std::vector<std::string> files;
  std::string save_folder;
};

sg::OptionParser Parser(Options& o) {
  sg::OptionParser p("sitegrab import", "FILE",
                     "store the responses of the web archive FILE (WARC, plain or .gz) as a site\n"
                     "copy: the site is the host of the first response, pages get their links\n"
                     "rewritten and queries their variants as in a crawl");
  p.Text("--save-folder", "DIR", &o.save_folder, "store the site below DIR (default: the saved setting, else the desktop)",
         "a folder")
      .Arguments(&o.files);
  return p;
}

int RunImport(int argc, char** argv) {
  Options o;
  sg::OptionParser parser = Parser(o);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  if (o.files.size() != 1) return parser.Fail("one archive file is needed");
  sg::sysint::SpawnRunner runner;
  // An empty --save-folder falls back to the saved setting; a given folder arrives as UTF-8 and is
  // converted to GBK like the archive path.
  std::string save_folder =
      o.save_folder.empty() ? sg::shell::Settings().SaveFolder(runner) : sg::Utf8ToGbk(o.save_folder);
  if (save_folder.empty()) {
    std::fprintf(stderr, "sitegrab: no save folder (HOME is not set); give --save-folder DIR\n");
    return 2;
  }
  // The site is stored below save_folder, so it must end in a separator: "/home/a/copies" becomes
  // "/home/a/copies/".
  if (save_folder.back() != '/' && save_folder.back() != '\\') save_folder += '/';
  sg::HeadlessNotifier notifier;
  sg::archive::ImportOptions options;
  options.warc_path = sg::Utf8ToGbk(o.files.front());
  options.save_folder = save_folder;
  options.notifier = &notifier;
  const sg::archive::ImportResult r = sg::archive::ImportWarc(options);
  int status = 0;
  // The serving files are written whenever a site folder was made, even by an import that later
  // failed; a failure to write them makes the status 3.
  if (!r.site_folder.empty() && !sg::cli::PutServingFiles(r.site_folder, r.site_host, r.https)) status = 3;
  if (!r.ok) {
    std::fprintf(stderr, "sitegrab import: %s\n", r.error.c_str());
    // A failed import overrides that status: 3 when some files were stored (a partial copy
    // exists), 1 when none were.
    status = r.stored > 0 ? 3 : 1;
  } else if (r.site_folder.empty()) {
    std::fprintf(stderr, "sitegrab import: %s holds no response to store\n", o.files.front().c_str());
    return 1;
  }
  // The counts are printed after a failed import too, so a partial copy is reported.
  std::printf("%llu records, %llu responses: %llu files stored, %llu not stored\n",
              static_cast<unsigned long long>(r.records), static_cast<unsigned long long>(r.responses),
              static_cast<unsigned long long>(r.stored), static_cast<unsigned long long>(r.skipped));
  if (!r.site_folder.empty()) std::printf("site folder: %s\n", sg::fs::NativePath(r.site_folder).c_str());
  return status;
}

sg::cli::RegisterCommand reg("import", RunImport, [] {
  Options o;
  return Parser(o).Listing();
});

}  // namespace
