// Feeds arbitrary request bytes through the whole preview request handling, in both
// profiles and with the site flags taken from the input, against a real site folder in
// a temporary directory. The live site is a stub that answers with bytes of the input,
// so downloads, stored variants, dispatch lines and referrer repair all run. Checks that
// nothing appears beside the site folder and that every reply has a status line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/report.h"
#include "net/http_fetcher.h"
#include "preview/handler.h"
#include "preview/profile.h"
#include "store/domain.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Refusals are the point of many inputs; they are not printed.
class SilentSink : public sg::ReportSink {
 public:
  void Report(sg::ReportLevel, std::string_view) override {}
};

struct World {
  std::string parent;
  std::string folder;
  SilentSink silent;
  World() {
    sg::SetReportSink(&silent);
    char templ[] = "/tmp/sg-fuzz-preview.XXXXXX";
    Check(::mkdtemp(templ) != nullptr);
    parent = templ;
    folder = parent + "/site";
    sg::fs::MakeDirs(folder);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  World& world = TheWorld();
  static unsigned runs = 0;
  if (++runs % 2000 == 0) {  // keep the folder small: start it afresh now and then
    sg::fs::DeleteTree(world.folder);
    sg::fs::MakeDirs(world.folder);
  }
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // "request \x01 live body": what the browser sends, and what the live site answers.
  std::size_t cut = rest.find('\x01');
  std::string request(rest.substr(0, cut));
  std::string live = cut == std::string_view::npos ? std::string("LIVE") : std::string(rest.substr(cut + 1));

  sg::preview::PreviewSite site;
  site.store.site_host = (flags & 8) ? "127.0.0.1:8080" : "www.example.com";
  site.store.site_folder = world.folder;
  site.store.process_page_parameters = (flags & 1) != 0;
  site.online_browse = (flags & 2) != 0;
  site.only_this_domain = (flags & 4) != 0;
  site.site_domain = sg::SiteDomainOf(site.store.site_host);
  sg::preview::SiteValues values(site);
  const auto profile = (flags & 16) ? sg::preview::PreviewProfile::Sitepreview() : sg::preview::PreviewProfile::Sitegrab();
  sg::preview::PreviewHandler handler(profile, values.Provider(), [&](const std::string&) {
    sg::FetchResult r;
    if (flags & 32) return r;  // no answer
    r.status = sg::FetchStatus::Ok;
    r.http_status = (flags & 64) ? 404 : (flags & 128) ? 500 : 200;
    r.body = live;
    return r;
  });
  // No name look-ups while fuzzing: a private literal stands for itself, names for nothing.
  handler.SetHostResolver([](std::string_view host) {
    return sg::IsPrivateAddressText(host) ? std::vector<std::string>{std::string(host)} : std::vector<std::string>{};
  });

  if (auto reply = handler.Handle(request)) Check(reply->head.rfind("HTTP/1.", 0) == 0);
  // Whatever was written lies in the site folder: beside it there is nothing.
  auto beside = sg::fs::ListDir(world.parent);
  Check(beside.size() == 1 && beside[0] == "site");
  return 0;
}
