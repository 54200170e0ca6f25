// PrepareSiteAddress: turns the address box text into the current site (SiteHost,
// SiteDomain, SiteFolder).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/notifier.h"
#include "shell/app_state.h"

namespace sg::shell {

// Follows redirects and gives the address requested last (ResolveFinalAddress).
using AddressResolver = std::function<std::string(std::string_view address)>;
AddressResolver DefaultResolver();

// The host part of an address: after "http://" (or "https://") up to the first "/", "?"
// or "#".
std::string SiteHostOf(std::string_view address);

// Checks and completes the address box text (it may be rewritten: an international name
// becomes its ASCII form), resolves it, and sets the three site values; the folder is
// named with the readable form of the host. A rejected address is reported through the notifier and
// leaves the site values unchanged; the result says whether they were set.
bool PrepareSiteAddress(AppState& state, std::string& address_box, Notifier& notifier,
                        const AddressResolver& resolve);

}  // namespace sg::shell
