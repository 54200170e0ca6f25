// The built-in extension table that stands in for the system's per-extension
// "Content Type" values until the registry layer plugs in its own source. The values
// are what a stock desktop install announces; ".js" has deliberately no entry, so the
// script fallback of ContentTypeFor applies.
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/text.h"
#include "store/store_context.h"

namespace sg {
namespace {

class BuiltInTable final : public ContentTypeSource {
 public:
  BuiltInTable() {
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {".htm", "text/html"},
        {".html", "text/html"},
        {".xhtml", "application/xhtml+xml"},
        {".hta", "application/hta"},
        {".mht", "message/rfc822"},
        {".mhtml", "message/rfc822"},
        {".css", "text/css"},
        {".txt", "text/plain"},
        {".xml", "text/xml"},
        {".xsl", "text/xml"},
        {".xsd", "text/xml"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".jpe", "image/jpeg"},
        {".jfif", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".dib", "image/bmp"},
        {".ico", "image/x-icon"},
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
        {".svg", "image/svg+xml"},
        {".pdf", "application/pdf"},
        {".zip", "application/x-zip-compressed"},
        {".gz", "application/x-gzip"},
        {".tgz", "application/x-compressed"},
        {".swf", "application/x-shockwave-flash"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".wma", "audio/x-ms-wma"},
        {".mid", "audio/mid"},
        {".midi", "audio/mid"},
        {".m4a", "audio/mp4"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".mpeg", "video/mpeg"},
        {".mpg", "video/mpeg"},
        {".avi", "video/avi"},
        {".wmv", "video/x-ms-wmv"},
        {".asf", "video/x-ms-asf"},
        {".mov", "video/quicktime"},
        {".3gp", "video/3gpp"},
        {".exe", "application/x-msdownload"},
        {".dll", "application/x-msdownload"},
        {".doc", "application/msword"},
        {".xls", "application/vnd.ms-excel"},
        {".ppt", "application/vnd.ms-powerpoint"},
    };
    for (const auto& [ext, type] : kRows) rows_.emplace(ext, type);
  }

  std::string ContentTypeOf(std::string_view dotted_extension) const override {
    // Extension keys are looked up without regard to case, as the system does.
    auto it = rows_.find(ToLowerAscii(dotted_extension));
    return it == rows_.end() ? std::string() : std::string(it->second);
  }

 private:
  std::unordered_map<std::string, std::string_view> rows_;
};

}  // namespace

const ContentTypeSource& BuiltInContentTypes() {
  static const BuiltInTable table;
  return table;
}

}  // namespace sg
