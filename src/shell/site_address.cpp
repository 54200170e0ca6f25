#include "shell/site_address.h"

#include "base/text.h"
#include "net/http_fetcher.h"
#include "net/site_host.h"
#include "store/domain.h"
#include "store/store_context.h"

namespace sg::shell {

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
  size_t end = address.find_first_of("/?#", start);
  return std::string(address.substr(start, end == npos ? npos : end - start));
}

std::optional<SiteHostForms> CompleteTypedAddress(std::string& address, bool& added_scheme) {
  const bool has_scheme = StartsWith(address, "https://") || Contains(address, "http://");
  const std::string typed = SiteHostOf(has_scheme ? address : "http://" + address);
  auto forms = SiteHostFormsOf(typed);
  added_scheme = false;
  if (!forms) return std::nullopt;
  if (!has_scheme) {
    address = "http://" + address;
    added_scheme = true;
  }
  // The browser, the resolver, the fetcher and the proxy get an international name in its
  // ASCII form; as GBK bytes it would reach none of them.
  if (forms->wire != typed) {
    const std::size_t at = Find(address, typed, StartsWith(address, "https://") ? 8 : 7);
    if (at != npos) address.replace(at, typed.size(), forms->wire);
  }
  return forms;
}

bool PrepareSiteAddress(AppState& state, std::string& address_box, Notifier& notifier,
                        const AddressResolver& resolve) {
  // The typed host is checked before anything is asked or fetched.
  bool added_scheme = false;
  if (!CompleteTypedAddress(address_box, added_scheme)) {
    notifier.Show(G("请输入正确的域名!"));
    return false;
  }
  if (added_scheme) notifier.Show(G("请在域名前加上 http://。现在自动为您加上"));
  // A resolver that gives nothing (no network) leaves the typed address in the box.
  std::string resolved = resolve ? resolve(address_box) : std::string();
  if (!resolved.empty()) address_box = resolved;
  // "h:80" and "h" are one site: one site folder, one url.txt, one host for the store.
  std::string host = WithoutDefaultPort(SiteHostOf(address_box));
  // Likewise "h:443" of an https address: the proxy stores that site's files under "h".
  if (StartsWith(address_box, "https://") && EndsWith(host, ":443")) host.resize(host.size() - 4);
  // The host the resolver ended at must be one too; its readable form names the folder.
  const auto forms = SiteHostFormsOf(host);
  if (!forms) {
    notifier.Show(G("请输入正确的域名!"));
    return false;
  }
  SiteValues site;
  site.host = forms->wire;
  site.domain = SiteDomainOf(forms->wire);
  site.folder = SiteFolderFor(state.SaveFolder(), forms->folder);
  site.https = StartsWith(address_box, "https://");
  state.SetSite(std::move(site));
  return true;
}

}  // namespace sg::shell
