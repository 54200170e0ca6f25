// A host typed as a site (in the address box or on the command line) in the two forms
// the program needs: the ASCII form that goes to the name server and into the Host
// header, and the readable form the site folder is named after.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sg {

struct SiteHostForms {
  // ASCII: an international name as its "xn--" labels ("xn--fiq228c.xn--0zwm56d:8080").
  std::string wire;
  // GBK: the readable name ("中文.测试:8080"); the store turns its ':' into '_'. A name
  // that GBK cannot write keeps the ASCII form here.
  std::string folder;
};

// The forms of a typed host ("host", "host:port", "[v6]:port"; GBK), or nothing when it
// cannot be a site: besides what CheckAuthority refuses, a name without a dot (other than
// "localhost"), an empty label ("a..b", "x."), an IPv4-looking name that is no address,
// a bracketed text that is no IPv6 address, and a label that is no valid international
// label. Plain ASCII names keep their bytes as typed in both forms.
std::optional<SiteHostForms> SiteHostFormsOf(std::string_view typed);

}  // namespace sg
