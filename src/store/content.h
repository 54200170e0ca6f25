// Whether a response is text whose links are rewritten for offline use, the rewriting
// itself, and the content type the preview server announces for a stored file.
#pragma once

#include <string>
#include <string_view>

#include "store/store_context.h"

namespace sg {

bool IsMediaName(std::string_view name);
// The one rewriting of a body on its way into the store, done on the caller's bytes:
// links of text, script and style sheets become usable offline (see RewriteLinks); media
// names stay as they came unless the content type says text, script or style sheet.
// False when the bytes stay exactly as they were. request_path names the file (its name
// decides what is media).
bool RewriteForStore(std::string& body, std::string_view request_path, std::string_view content_type,
                     std::string_view site_host);
// A quick look at a body given in pieces (a large file read once) that tells whether
// RewriteForStore could change it: when MayChange is false it certainly leaves the bytes
// as they are, so the body need not be held whole for it.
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

// The rule itself, on any text (RewriteForStore applies it to what the store keeps).
// Absolute http links become root-relative, and script-escaped ones to the site's own
// hosts ("http:\/\/host\/p") become "\/p"; links to the site's own hosts over https or
// without a scheme ("https://host/p", "//host/p", escaped alike) become root-relative
// too; the first three lines (at most 600 bytes)
// are kept as they are so the doctype stays valid. Namespace values (xmlns, xmlns:p),
// quoted W3C namespace names and <!DOCTYPE> declarations are never rewritten, wherever
// they stand.
std::string RewriteLinks(std::string_view body, std::string_view site_host);
// The type a file's name gives: the table's value for its extension,
// "application/x-javascript" for ".js" without one, "text/html" for the pages of server
// scripts (.php, .asp, .aspx, .jsp, .cgi...); empty otherwise.
std::string ContentTypeOfName(std::string_view file_name, const ContentTypeSource* types = nullptr);
// What the first bytes of a body show (HTML, XML, SVG, PNG, GIF, JPEG, WebP, PDF); else
// "text/plain" for bytes that read as text and "application/octet-stream" for others.
// Style sheets and scripts cannot be told from text by their bytes.
std::string SniffContentType(std::string_view body);
// The type announced for a stored file: its name's type; for a name without one (or
// index.html) ".css", ".js" or ".asp" in the request path; else what the body shows.
std::string ContentTypeFor(std::string_view file_name, std::string_view request_path,
                           const ContentTypeSource* types = nullptr, std::string_view body = {});
// The same with the source the context names (ctx.content_types, else the built-in table).
std::string ContentTypeFor(const StoreContext& ctx, std::string_view file_name, std::string_view request_path,
                           std::string_view body = {});

}  // namespace sg
