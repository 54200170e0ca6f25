#include "shell/site_serving.h"

#include <cstdlib>

#include "base/fs.h"
#include "base/text.h"
#include "preview/site_scheme.h"
#include "sysint/config_paths.h"

namespace sg::shell {

std::vector<std::string> SitepreviewCandidates(const std::string& program_folder) {
  const char* own = std::getenv("SITEGRAB_SITEPREVIEW");
  if (own && *own) return {own};
  std::vector<std::string> places = {program_folder + "/sitepreview",
                                     program_folder + "/../libexec/sitegrab/sitepreview",
                                     program_folder + "/../bin/sitepreview"};
#ifdef SG_BUILD_SITEPREVIEW
  // A program run from the build tree: the two programs are built in different folders.
  places.push_back(SG_BUILD_SITEPREVIEW);
#endif
#ifdef SG_INSTALL_LIBEXECDIR
  places.push_back(std::string(SG_INSTALL_LIBEXECDIR) + "/sitegrab/sitepreview");
#endif
#ifdef SG_INSTALL_BINDIR
  places.push_back(std::string(SG_INSTALL_BINDIR) + "/sitepreview");
#endif
  return places;
}

std::string SitepreviewProgram() {
  for (const std::string& place : SitepreviewCandidates(sysint::ProgramFolder())) {
    std::string core = sysint::CorePath(place);
    if (fs::IsRegularFile(core)) return core;
  }
  return {};
}

ServingFilesResult PlaceServingFiles(const std::string& site_folder, const std::string& host, bool https,
                                     const std::string& program) {
  ServingFilesResult result;
  auto failed = [&](std::string path) {
    result.failed = std::move(path);
    return result;
  };
  // The program first, then the host: a folder that takes no program gets no url.txt.
  if (program.empty() || !fs::IsRegularFile(program)) {
    result.program_missing = true;
  } else {
    const std::string target = site_folder + "\\sitepreview";
    // The copy goes through a temporary file and a rename, so a sitepreview that serves
    // this folder right now keeps running while it is replaced.
    if (!fs::CopyFile(program, target, 0755)) return failed(target);
  }
  const std::string url_txt = site_folder + "\\url.txt";
  if (!fs::WriteWhole(url_txt, host)) return failed(url_txt);
  if (!preview::RecordSiteScheme(site_folder, https)) return failed(site_folder + "\\" + preview::kSiteSchemeFile);
  return result;
}

std::string MissingSitepreviewText() {
  return G("没有找到 sitepreview 程序，网站目录里没有放入它；可以用 sitegrab serve 浏览这个网站。");
}

bool PlaceServingFilesShown(const std::string& site_folder, const std::string& host, bool https, Notifier& notifier) {
  const ServingFilesResult result = PlaceServingFiles(site_folder, host, https, SitepreviewProgram());
  if (!result.Ok()) {
    const std::string reason = fs::LastSysError().text;
    fs::ReportWriteFailure(result.failed);
    notifier.Show(G("无法写入 ") + fs::ShownPath(result.failed) + "\n" + reason, {}, MsgIcon::Error);
    return false;
  }
  if (result.program_missing) notifier.Show(MissingSitepreviewText(), {}, MsgIcon::Warning);
  return true;
}

}  // namespace sg::shell
