#include "shell/site_address.h"

#include "base/text.h"
#include "net/http_fetcher.h"
#include "store/domain.h"
#include "store/store_context.h"

namespace sg::shell {

namespace {

// A host that would not name one folder below the save folder. A name longer than a
// folder name may be (255 bytes) is no host either.
bool UsableHost(std::string_view host) {
  if (host.empty() || host.size() > 255 || host == "." || host == "..") return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  return true;
}

}  // namespace

AddressResolver DefaultResolver() {
  return [](std::string_view address) {
    std::string method = "GET";
    return ResolveFinalAddress(address, method);
  };
}

std::string SiteHostOf(std::string_view address) {
  // "http://" fills the first 7 bytes; an https address is taken as it is.
  size_t start = StartsWith(address, "https://") ? 8 : 7;
  if (address.size() <= start) return {};
  size_t slash = Find(address, "/", start);
  return std::string(address.substr(start, slash == npos ? npos : slash - start));
}

bool PrepareSiteAddress(AppState& state, std::string& address_box, Notifier& notifier,
                        const AddressResolver& resolve) {
  if (!Contains(address_box, ".")) {
    notifier.Show(G("请输入正确的域名!"));
    return false;
  }
  if (!StartsWith(address_box, "https://") && !Contains(address_box, "http://")) {
    notifier.Show(G("请在域名前加上 http://。现在自动为您加上"));
    address_box = "http://" + address_box;
  }
  // A resolver that gives nothing (no network) leaves the typed address in the box.
  std::string resolved = resolve ? resolve(address_box) : std::string();
  if (!resolved.empty()) address_box = resolved;
  // "h:80" and "h" are one site: one site folder, one url.txt, one host for the store.
  std::string host = WithoutDefaultPort(SiteHostOf(address_box));
  // Likewise "h:443" of an https address: the proxy stores that site's files under "h".
  if (StartsWith(address_box, "https://") && EndsWith(host, ":443")) host.resize(host.size() - 4);
  if (!UsableHost(host)) {
    notifier.Show(G("请输入正确的域名!"));
    return false;
  }
  SiteValues site;
  site.host = host;
  site.domain = SiteDomainOf(host);
  site.folder = SiteFolderFor(state.SaveFolder(), host);
  site.https = StartsWith(address_box, "https://");
  state.SetSite(std::move(site));
  return true;
}

}  // namespace sg::shell
