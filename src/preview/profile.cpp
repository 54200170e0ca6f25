/*
 * Builds the two preview profiles: sitegrab's is the struct's defaults, and sitepreview's
 * overrides the port, the wait and every switch except notice_wait_seconds.
 */
#include "preview/profile.h"

namespace sg::preview {

PreviewProfile PreviewProfile::Sitegrab() { return PreviewProfile{}; }

PreviewProfile PreviewProfile::Sitepreview() {
  PreviewProfile p;
  p.default_port = 4417;
  p.wait_seconds = 1000;
  p.foreign_domain_check = false;
  p.variant_branch = VariantBranch::AnyQuestionMark;
  p.missing_file = MissingFilePolicy::AlwaysDownload;
  p.strip = StripPolicy::StoredRepliesOnly;
  p.content_type = ContentTypeRule::ExtensionOnly;
  return p;
}

}  // namespace sg::preview
