// `sitegrab export SITE-FOLDER DEST [--zip]`: a copy of a stored site that opens from
// file:// in any browser, with no server, written to a new folder or a zip file.
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/command.h"
#include "export/portable_copy.h"

namespace {

// The two positional arguments land in args in order, site folder first; zip stays false unless
// --zip is given.
struct Options {
  std::vector<std::string> args;
  bool zip = false;
};

// The parser writes through pointers into o, so o must outlive every parse made with it.
sg::OptionParser Parser(Options& o) {
  sg::OptionParser p("sitegrab export", "SITE-FOLDER DEST",
                     "write a copy of the site in SITE-FOLDER that opens from file:// with no server:\n"
                     "links between its files relative, pages of addresses with a query under names\n"
                     "ending in .html, links to what the copy lacks pointing at the live site.\n"
                     "DEST is a new (or empty) folder; the site folder itself is not changed");
  p.Flag("--zip", &o.zip, "pack the export into the zip file DEST instead of a folder").Arguments(&o.args);
  return p;
}

int RunExport(int argc, char** argv) {
  Options o;
  sg::OptionParser parser = Parser(o);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  // Exactly two arguments: one or three fail as a usage error before anything is read.
  if (o.args.size() != 2) return parser.Fail("a site folder and a destination are needed");
  sg::portable::ExportOptions options;
  // Both paths go to the export in GBK, while the success message below prints the destination as
  // typed, in UTF-8.
  options.site_folder = sg::Utf8ToGbk(o.args[0]);
  options.destination = sg::Utf8ToGbk(o.args[1]);
  options.zip = o.zip;
  const sg::portable::ExportResult r = sg::portable::ExportSite(options);
  if (!r.ok) {
    std::fprintf(stderr, "sitegrab export: %s\n", r.error.c_str());
    // A failure after at least one file was written ends with status 3, as a file error; one
    // before any file ends with 1.
    return r.files > 0 ? 3 : 1;
  }
  std::printf("exported %llu files (%llu pages, %llu renamed) to %s\n", static_cast<unsigned long long>(r.files),
              static_cast<unsigned long long>(r.pages), static_cast<unsigned long long>(r.renamed), o.args[1].c_str());
  std::printf("links: %llu to files of the copy, %llu to the live site\n",
              static_cast<unsigned long long>(r.links_local), static_cast<unsigned long long>(r.links_live));
  return 0;
}

// The listing needs a parser, and a parser needs fields to bind, so a throwaway Options is built
// here.
sg::cli::RegisterCommand reg("export", RunExport, [] {
  Options o;
  return Parser(o).Listing();
});

}  // namespace
