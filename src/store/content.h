// Whether a response is text whose links are rewritten for offline use, the rewriting
// itself, and the content type the preview server announces for a stored file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store_context.h"

namespace sg {

bool IsMediaName(std::string_view name);
// The body as it is written into the store. request_path goes through FileNamePart.
std::string PrepareBodyForStore(std::string_view body, std::string& request_path, std::string_view content_type,
                                std::string_view site_host);
// The same decision without a copy: nullopt when the body is stored exactly as it came
// (a media name, or neither an http link nor the site's host in it), so a large download
// is written straight from the caller's bytes.
std::optional<std::string> PreparedBodyIfChanged(std::string_view body, std::string& request_path,
                                                 std::string_view content_type, std::string_view site_host);
// The same rewriting done on the caller's own bytes, which mostly needs no second copy;
// false when they stay exactly as they came.
bool PrepareBodyInPlace(std::string& body, std::string& request_path, std::string_view content_type,
                        std::string_view site_host);
// A quick look at a body given in pieces (a large file read once) that tells whether
// PreparedBodyIfChanged could change it: when MayChange is false it certainly returns
// nullopt, so the body need not be held whole for it.
class RewriteScreen {
 public:
  // request_path goes through FileNamePart.
  RewriteScreen(std::string& request_path, std::string_view content_type, std::string_view site_host);
  bool Done() const { return may_change_ || media_; }  // nothing more to learn
  void Feed(std::string_view piece);
  bool MayChange() const { return may_change_ && !media_; }

 private:
  std::string site_host_;
  std::string tail_;  // the last bytes of the previous piece, for matches across pieces
  bool media_ = false;
  bool may_change_ = false;
};

// Absolute http links become root-relative, and script-escaped ones to the site's own
// hosts ("http:\/\/host\/p") become "\/p"; links to the site's own hosts over https or
// without a scheme ("https://host/p", "//host/p", escaped alike) become root-relative
// too; the first three lines (at most 600 bytes)
// are kept as they are so the doctype stays valid. Namespace values (xmlns, xmlns:p),
// quoted W3C namespace names and <!DOCTYPE> declarations are never rewritten, wherever
// they stand.
std::string RewriteLinks(std::string_view body, std::string_view site_host);
// The type announced for a stored file; "text" as the last resort.
std::string ContentTypeFor(std::string_view file_name, std::string_view request_path,
                           const ContentTypeSource* types = nullptr);
// The same with the source the context names (ctx.content_types, else the built-in table).
std::string ContentTypeFor(const StoreContext& ctx, std::string_view file_name, std::string_view request_path);

}  // namespace sg
