// PrepareSiteAddress: turns the address box text into the current site (SiteHost,
// SiteDomain, SiteFolder).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/notifier.h"
#include "net/site_host.h"
#include "shell/app_state.h"

namespace sg::shell {

// Follows redirects and gives the address requested last (ResolveFinalAddress).
using AddressResolver = std::function<std::string(std::string_view address)>;
AddressResolver DefaultResolver();

// The host part of an address: after "http://" (or "https://") up to the first "/", "?"
// or "#".
std::string SiteHostOf(std::string_view address);

// The first step for a typed address, shared by the window and the command line: its host
// is checked ("localhost", an address, or a name whose every label is valid, in any
// script); then "http://" goes in front when it has no scheme (added_scheme), and an
// international name is written in its ASCII form. nullopt, the address untouched: the
// host is unusable.
std::optional<SiteHostForms> CompleteTypedAddress(std::string& address, bool& added_scheme);

// Checks and completes the address box text (it may be rewritten: an international name
// becomes its ASCII form), resolves it, and sets the three site values; the folder is
// named with the readable form of the host. A rejected address is reported through the notifier and
// leaves the site values unchanged; the result says whether they were set.
bool PrepareSiteAddress(AppState& state, std::string& address_box, Notifier& notifier,
                        const AddressResolver& resolve);

}  // namespace sg::shell
