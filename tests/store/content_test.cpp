#include "store/content.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace sg {
namespace {

constexpr const char* kSite = "www.example.com";
const std::string kThreeLines = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n";

TEST(RewriteLinks, SiteLinksLoseSchemeAndHostOtherHostsGetASlash) {
  struct Row {
    std::string link;
    std::string stored;
  };
  const Row rows[] = {
      {"http://www.example.com/a/b.html", "/a/b.html"},
      {"http://cdn.example.net/x.js", "/cdn.example.net/x.js"},
      {"https://secure.example.net/", "https://secure.example.net/"},
      {"//cdn.example.net/x.js", "//cdn.example.net/x.js"},
      {"HTTP://WWW.www.example.com/a", "/a"},
      {"Http://www.example.com/a", "/a"},
      {"http://WWW.www.example.com/a", "/a"},
      {"HTTP://www.example.com/a", "/a"},
      {"Http://other.net/a", "/other.net/a"},
      {"HTTP://OTHER.NET/a", "/OTHER.NET/a"},
      {"hTTp://other.net/a", "hTTp://other.net/a"},
      {"http://www.example.com", "/www.example.com"},  // no slash after the host
      {"http://www.example.com.evil.net/a", "/www.example.com.evil.net/a"},
      // The site's own links over https or without a scheme, as an https site writes them.
      {"https://www.example.com/a/b.html", "/a/b.html"},
      {"HTTPS://www.example.com/a", "/a"},
      {"Https://WWW.www.example.com/a", "/a"},
      {"//www.example.com/a", "/a"},
      {"//www.www.example.com/a", "/a"},
      {"https://www.example.com", "https://www.example.com"},
      {"https://www.example.com.evil.net/a", "https://www.example.com.evil.net/a"},
      {"//www.example.com.evil.net/a", "//www.example.com.evil.net/a"},
      {"hTTps://www.example.com/a", "hTTps://www.example.com/a"},  // a spelling no page uses
      {"ftp://www.example.com/a", "ftp://www.example.com/a"},
  };
  for (const auto& r : rows) {
    std::string page = kThreeLines + "<a href=\"" + r.link + "\">x</a>";
    EXPECT_EQ(RewriteLinks(page, kSite), kThreeLines + "<a href=\"" + r.stored + "\">x</a>") << r.link;
  }
}

TEST(RewriteLinks, SiteHostLinksWithWwwPrefixUnderABareSiteHost) {
  EXPECT_EQ(RewriteLinks("a http://www.example.com/x b", "example.com"), "a /x b");
  EXPECT_EQ(RewriteLinks("a http://example.com/x b", "example.com"), "a /x b");
}

TEST(RewriteLinks, FirstThreeLinesAreProtected) {
  const std::string doctype =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1.dtd\">\r\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n";
  const std::string body = "<a href=\"http://other.net/p\">";
  EXPECT_EQ(RewriteLinks(doctype + body, kSite), doctype + "<a href=\"/other.net/p\">");

  // Site links are rewritten in the whole page, the protected lines included.
  const std::string own = "<base href=\"http://www.example.com/\">\r\n\r\n\r\n" + std::string(30, 'x') +
                          "http://x.net/";
  EXPECT_EQ(RewriteLinks(own, kSite), "<base href=\"/\">\r\n\r\n\r\n" + std::string(30, 'x') + "/x.net/");
  // The protected length is measured before those replacements: what they remove moves
  // later bytes into it.
  const std::string moved = "<base href=\"http://www.example.com/\">\r\n\r\n\r\nhttp://x.net/";
  EXPECT_EQ(RewriteLinks(moved, kSite), "<base href=\"/\">\r\n\r\n\r\nhttp://x.net/");
}

TEST(RewriteLinks, ProtectedPrefixFollowsTheChainedSearches) {
  // No line end: nothing protected.
  EXPECT_EQ(RewriteLinks("http://a.net/ http://b.net/", kSite), "/a.net/ /b.net/");
  // Exactly one CR LF: protected up to that line end.
  EXPECT_EQ(RewriteLinks("http://a.net/\r\nhttp://b.net/", kSite), "http://a.net/\r\n/b.net/");
  // Exactly two: the third search fails and nothing is protected.
  EXPECT_EQ(RewriteLinks("http://a.net/\r\nx\r\nhttp://b.net/", kSite), "/a.net/\r\nx\r\n/b.net/");
  // Three: protected up to the third.
  EXPECT_EQ(RewriteLinks("http://a.net/\r\nx\r\ny\r\nhttp://b.net/", kSite),
            "http://a.net/\r\nx\r\ny\r\n/b.net/");
  // A link that starts on the third line end's position is rewritten.
  EXPECT_EQ(RewriteLinks("a\r\nb\r\nc\r\n", kSite), "a\r\nb\r\nc\r\n");
}

TEST(RewriteLinks, ProtectionEndsAt600Bytes) {
  // The first 599 bytes are kept; a link that starts at byte 600 is rewritten.
  std::string head = std::string(590, 'x') + "\r\n\r\n\r\n";  // third CR LF at 0-based 594
  std::string long_head = std::string(598, 'x') + "http://a.net/" + std::string(100, 'y') + "\r\n\r\n\r\n";
  EXPECT_EQ(RewriteLinks(long_head, kSite), long_head);  // starts at 598: protected
  std::string at599 = std::string(599, 'x') + "http://a.net/" + std::string(100, 'y') + "\r\n\r\n\r\n";
  EXPECT_EQ(RewriteLinks(at599, kSite), std::string(599, 'x') + "/a.net/" + std::string(100, 'y') + "\r\n\r\n\r\n");
  EXPECT_EQ(RewriteLinks(head + "http://a.net/", kSite), head + "/a.net/");
}

TEST(RewriteLinks, OneLinePageIsRewrittenWhole) {
  std::string page = "http://a.net/" + std::string(10000 - 26, 'x') + "http://b.net/";
  ASSERT_EQ(page.size(), 10000u);
  EXPECT_EQ(RewriteLinks(page, kSite), "/a.net/" + std::string(10000 - 26, 'x') + "/b.net/");
}

TEST(RewriteLinks, MatchesNeverStartOnASecondByte) {
  // 0x81 'h' is one character; the "http://" that seems to start on its second byte is not a link.
  std::string page = "\x81http://a.net/ \x81\x81http://b.net/";
  EXPECT_EQ(RewriteLinks(page, kSite), "\x81http://a.net/ \x81\x81/b.net/");
}

TEST(RewriteLinks, LaterPassesSeeEarlierReplacements) {
  // "Http:/" followed by a site link becomes "Http://..." after the first pass, which
  // the pass for "Http://" and the site host then takes.
  EXPECT_EQ(RewriteLinks("Http:/http://www.example.com/www.example.com/a", kSite), "/a");
}

// Namespace names and document type declarations are identifiers, not links: a
// rewritten one breaks the document (an SVG with xmlns="/www.w3.org/2000/svg" draws
// nothing). They stay wherever they stand, whatever the line ends; the links around
// them are rewritten as usual.
TEST(RewriteLinks, NamespaceAndDoctypeIdentifiersStay) {
  struct Row {
    const char* what;
    std::string page;
    std::string stored;
  };
  const std::string link = " <a href=\"http://other.net/p\">";
  const std::string rewritten = " <a href=\"/other.net/p\">";
  const Row rows[] = {
      {"svg with LF line ends",
       "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
       "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n<a xlink:href=\"http://other.net/p\"/>\n</svg>\n",
       "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
       "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n<a xlink:href=\"/other.net/p\"/>\n</svg>\n"},
      {"xhtml with CR line ends",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r<html xmlns=\"http://www.w3.org/1999/xhtml\">\r" + link,
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r<html xmlns=\"http://www.w3.org/1999/xhtml\">\r" +
           rewritten},
      {"late in a CR LF page, after the protected lines",
       kThreeLines + link + "<svg xmlns='http://www.w3.org/2000/svg'>" + link,
       kThreeLines + rewritten + "<svg xmlns='http://www.w3.org/2000/svg'>" + rewritten},
      {"spaces around '=' and upper-case name",
       link + "<svg\txmlns \r=\n 'http://a.org/ns' XMLNS:Dc = \"http://purl.org/dc/elements/1.1/\">" + link,
       rewritten + "<svg\txmlns \r=\n 'http://a.org/ns' XMLNS:Dc = \"http://purl.org/dc/elements/1.1/\">" +
           rewritten},
      {"unquoted and script-escaped values",
       "<svg xmlns=http://www.w3.org/2000/svg>" + link + "s='<svg xmlns=\\\"http://www.w3.org/2000/svg\\\">'",
       "<svg xmlns=http://www.w3.org/2000/svg>" + rewritten + "s='<svg xmlns=\\\"http://www.w3.org/2000/svg\\\">'"},
      {"a namespace on the site's own host", "<x xmlns:ex=\"http://www.example.com/ns/\"/>" + link,
       "<x xmlns:ex=\"http://www.example.com/ns/\"/>" + rewritten},
      {"a double-byte prefix", G("<x xmlns:中文=\"http://a.org/ns\"/>") + link,
       G("<x xmlns:中文=\"http://a.org/ns\"/>") + rewritten},
      {"lower-case doctype after a link, with an internal subset",
       link + "\n<!doctype svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" "
              "[\n<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n<!ENTITY ns_x \"http://x.org/>\">\n]>\n" + link,
       rewritten + "\n<!doctype svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" "
                   "[\n<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n<!ENTITY ns_x \"http://x.org/>\">\n]>\n" +
           rewritten},
      {"namespace identifiers quoted in a script",
       "<script>d.createElementNS(\"http://www.w3.org/2000/svg\",'g');e.setAttributeNS('http://www.w3.org/1999/xlink',"
       "'href',u);f(`http://www.w3.org/1998/Math/MathML`,\"http://www.w3.org/XML/1998/namespace\","
       "'http://www.w3.org/2000/xmlns/',\"http://www.w3.org/1999/xhtml\")</script>" + link,
       "<script>d.createElementNS(\"http://www.w3.org/2000/svg\",'g');e.setAttributeNS('http://www.w3.org/1999/xlink',"
       "'href',u);f(`http://www.w3.org/1998/Math/MathML`,\"http://www.w3.org/XML/1998/namespace\","
       "'http://www.w3.org/2000/xmlns/',\"http://www.w3.org/1999/xhtml\")</script>" + rewritten},
      // Look-alikes are ordinary links.
      {"not a namespace declaration",
       "<a data-xmlns=\"http://a.net/\" myxmlns=\"http://b.net/\" xmlns:a:b=\"http://c.net/\" xmlns-x=\"http://d.net/\">"
       "<i title=\"xmlns\" href=\"http://e.net/\">",
       "<a data-xmlns=\"/a.net/\" myxmlns=\"/b.net/\" xmlns:a:b=\"/c.net/\" xmlns-x=\"/d.net/\">"
       "<i title=\"xmlns\" href=\"/e.net/\">"},
      {"other w3.org addresses and unquoted identifiers",
       "\"http://www.w3.org/TR/\" \"http://www.w3.org/2000/svgx\" (http://www.w3.org/2000/svg) "
       "\"http://www.w3.org/2000/svg'",
       "\"/www.w3.org/TR/\" \"/www.w3.org/2000/svgx\" (/www.w3.org/2000/svg) \"/www.w3.org/2000/svg'"},
      // "\x81x" is one character: what follows is no xmlns attribute.
      {"xmlns whose x is a second byte", "a\x81xmlns=\"http://a.net/\"", "a\x81xmlns=\"/a.net/\""},
      {"a declaration never closed keeps the rest", link + "<!DOCTYPE html " + link, rewritten + "<!DOCTYPE html " + link},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(RewriteLinks(r.page, kSite), r.stored) << r.what;
    std::string stored = r.page;
    RewriteForStore(stored, "/a.svg", "image/svg+xml", kSite);
    EXPECT_EQ(stored, r.stored) << r.what;
  }
}

// Links written into script strings with escaped slashes ("http:\/\/host\/path", as
// JSON holds them) to the site's own hosts become root-relative like the plain ones.
TEST(RewriteLinks, EscapedSiteLinksBecomeRootRelative) {
  struct Row {
    std::string link;
    std::string stored;
  };
  const Row rows[] = {
      {"http:\\/\\/www.example.com\\/a\\/b.html", "\\/a\\/b.html"},
      {"Http:\\/\\/www.example.com\\/a", "\\/a"},
      {"HTTP:\\/\\/www.example.com\\/a", "\\/a"},
      {"HTTP:\\/\\/WWW.www.example.com\\/a", "\\/a"},
      {"http:\\/\\/WWW.www.example.com\\/a", "\\/a"},
      {"http:\\/\\/www.example.com\\/", "\\/"},
      {"https:\\/\\/www.example.com\\/a", "\\/a"},
      {"HTTPS:\\/\\/WWW.www.example.com\\/a", "\\/a"},
      {"\\/\\/www.example.com\\/a", "\\/a"},
      // Other hosts, other schemes and near misses stay.
      {"http:\\/\\/other.net\\/a", "http:\\/\\/other.net\\/a"},
      {"http:\\/\\/www.example.com.evil.net\\/a", "http:\\/\\/www.example.com.evil.net\\/a"},
      {"https:\\/\\/other.net\\/a", "https:\\/\\/other.net\\/a"},
      {"http:\\/\\/www.example.com", "http:\\/\\/www.example.com"},
      {"hTTp:\\/\\/www.example.com\\/a", "hTTp:\\/\\/www.example.com\\/a"},
  };
  for (const auto& r : rows) {
    const std::string page = "var u=\"" + r.link + "\"; <a href=\"http://www.example.com/x\">";
    EXPECT_EQ(RewriteLinks(page, kSite), "var u=\"" + r.stored + "\"; <a href=\"/x\">") << r.link;
  }
  EXPECT_EQ(RewriteLinks("{\"u\":\"http:\\/\\/www.example.com\\/p\"}", "example.com"), "{\"u\":\"\\/p\"}");
  EXPECT_EQ(RewriteLinks("{\"u\":\"http:\\/\\/example.com\\/p\"}", "example.com"), "{\"u\":\"\\/p\"}");
  // A '\' that is the second byte of a character does not start an escaped link.
  EXPECT_EQ(RewriteLinks("\x95http:\\/\\/www.example.com\\/p", kSite), "\x95http:\\/\\/www.example.com\\/p");
}

TEST(RewriteLinks, HostileDeclarationsEndCleanly) {
  // Unfinished constructs at the very end, and a page made of nothing but them.
  const std::string ends[] = {"<!DOCTYPE", "<!doctype x [", "<!DOCTYPE x [ ]", "xmlns=\"http://", "xmlns=http:",
                              "= \"http://", "'http://www.w3.org/2000/svg", "http:\\/\\/www.example.com\\"};
  for (const auto& end : ends) {
    const std::string page = "http://a.net/ " + end;
    std::string out = RewriteLinks(page, kSite);
    EXPECT_EQ(out.substr(0, 8), "/a.net/ ") << end;
  }
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "<svg xmlns=\"http://www.w3.org/2000/svg\"><!DOCTYPE [http://a.net/";
  EXPECT_EQ(RewriteLinks(many, kSite), many);  // each broken subset ends at the next '>'

  std::string spaced(200000, ' ');
  spaced += "=\"http://a.net/\"";
  EXPECT_EQ(RewriteLinks(spaced, kSite), std::string(200000, ' ') + "=\"/a.net/\"");
}

TEST(IsMediaName, EndingsComparedLowerCased) {
  for (const char* n : {"photo.JPG", "a.swf", "b.gif", "c.png", "d.bmp", "e.tif", "f.mp4", "g.flv", "setup.exe",
                        "h.mp3", "i.wav", "j.mpeg", "k.MPEG", "lib.js", "LIB.JS"})
    EXPECT_TRUE(IsMediaName(n)) << n;
  for (const char* n : {"a.html", "a.css", "a.jpeg", "a.json", "js", "a.tiff", "", "index.html"})
    EXPECT_FALSE(IsMediaName(n)) << n;
}

TEST(RewriteForStore, MediaStaysUnlessTheTypeSaysTextScriptOrStyle) {
  const std::string body = "x http://other.net/y";
  const std::string rewritten = "x /other.net/y";
  struct Row {
    const char* path;
    const char* type;
    bool rewrite;
  };
  const Row rows[] = {
      {"/photo.jpg", "image/jpeg", false},
      {"/data.jpg", "text/plain", true},
      {"/lib.js", "application/x-javascript", true},
      {"/lib.js", "", false},
      {"/a.html", "image/png", true},  // not a media name: rewritten whatever the type
      {"/a.css", "", true},
      {"/s.swf", "application/x-shockwave-flash", false},
      {"/style.png", "x/css", true},
  };
  for (const auto& r : rows) {
    std::string stored = body;
    EXPECT_EQ(RewriteForStore(stored, r.path, r.type, kSite), r.rewrite) << r.path;
    EXPECT_EQ(stored, r.rewrite ? rewritten : body) << r.path;
  }
  // A path written with backslashes names the same file.
  std::string stored = body;
  EXPECT_FALSE(RewriteForStore(stored, "\\a\\b.jpg", "", kSite));
}

TEST(RewriteForStore, ChangedOnlyWhenTheBytesChange) {
  // "Unchanged" is what lets the store write the caller's bytes without a copy.
  struct Row {
    const char* path;
    const char* type;
    std::string body;
    bool changed;
  } rows[] = {
      {"/photo.jpg", "image/jpeg", "x http://other.net/y", false},  // media
      {"/big.bin", "application/octet-stream", std::string("\0\x89PNG ttp:// x", 14), false},
      {"/a.html", "text/html", "no links here", false},
      {"/a.html", "text/html", "x HTTP://other.net/y", true},
      {"/a.html", "text/html", "x https://www.example.com/y", true},
      {"/a.html", "text/html", "x //www.example.com/y", true},
      {"/a.html", "text/html", "x https://other.net/y www.example.com", false},
      {"/a.svg", "image/svg+xml",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><a href=\"http://www.example.com/a\">x</a> "
       "http:\\/\\/www.example.com\\/b https://www.example.com/c //www.example.com/d HTTP://other.net/e",
       true},
  };
  for (auto& r : rows) {
    std::string own = r.body;
    EXPECT_EQ(RewriteForStore(own, r.path, r.type, kSite), r.changed) << r.path;
    EXPECT_EQ(own != r.body, r.changed) << r.path;
    // The quick look over the body in pieces (a large file read once) never misses a
    // change, wherever the pieces split it, and clears bodies with nothing to find.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, r.body.size()}) {
      std::string screened_path = r.path;
      RewriteScreen screen(screened_path, r.type, kSite);
      for (std::size_t i = 0; i < r.body.size(); i += piece) screen.Feed(std::string_view(r.body).substr(i, piece));
      if (r.changed) {
        EXPECT_TRUE(screen.MayChange()) << r.path << " " << r.body << " in pieces of " << piece;
      }
      if (r.body == "no links here" || std::string(r.type) == "image/jpeg") {
        EXPECT_FALSE(screen.MayChange()) << r.path << " in pieces of " << piece;
      }
    }
  }
}

// The quick look finds a scheme or the site's host wherever it stands in a longer
// piece, and only those: every offset around a block of sixteen bytes, both ends included.
TEST(RewriteScreen, TheQuickLookFindsSchemesAndTheHostAtEveryOffset) {
  struct Row {
    std::string text;
    bool found;
  } rows[] = {
      {"http:", true},  {"Http:", true},         {"HTTP:", true},  {kSite, true},
      {"hTTp:", false}, {"ttp:", false},         {"http;", false}, {"www.example.co", false},
      {"p:", false},    {"www.example.com", true},
  };
  for (const Row& r : rows) {
    for (std::size_t at = 0; at <= 40; ++at) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{30}}) {
        const std::string body = std::string(at, 'w') + r.text + std::string(after, 'x');
        std::string path = "/a.bin";
        RewriteScreen screen(path, "application/octet-stream", kSite);
        screen.Feed(body);
        EXPECT_EQ(screen.MayChange(), r.found) << r.text << " at " << at << ", " << after << " after";
      }
    }
  }
}

TEST(ContentTypeFor, TableFallbacksAndLastResort) {
  struct Row {
    const char* name;
    const char* path;
    const char* type;
  };
  const Row rows[] = {
      {"style.css", "/style.css", "text/css"},
      {"a.htm", "/a.htm", "text/html"},
      {"A.PNG", "/A.PNG", "image/png"},
      {"lib.js", "/lib.js", "application/x-javascript"},
      {"page.aspx", "/page.aspx", "text/html"},
      {"download", "/download", "text/plain"},  // no name, no bytes: plain text, never the bare "text"
      {"download", "/download.css/x", "text/css"},
      {"index.html", "/dir.js/", "application/x-javascript"},
      {"index.html", "/", "text/html"},
      {"data.bin", "/data.bin", "text/plain"},
      {"x.php", "/x.php", "text/html"},
      {"X.PHP3", "/X.PHP3", "text/html"},
      {"run.cgi", "/run.cgi", "text/html"},
      {"page.jsp", "/page.jsp", "text/html"},
      {"x.json", "/x.json", "application/json"},
  };
  for (const auto& r : rows) EXPECT_EQ(ContentTypeFor(r.name, r.path), r.type) << r.name;
  // A name that tells nothing leaves it to the bytes; a name that tells wins over them.
  EXPECT_EQ(ContentTypeFor("download", "/download", nullptr, "\x89PNG\r\n\x1a\nIHDR"), "image/png");
  EXPECT_EQ(ContentTypeFor("a.css", "/a.css", nullptr, "<html>"), "text/css");
}

TEST(SniffContentType, FirstBytesTellTheCommonTypes) {
  struct Row {
    std::string body;
    const char* type;
  };
  const Row rows[] = {
      {"\x89PNG\r\n\x1a\n\0\0", "image/png"},
      {"GIF89a\x01\0", "image/gif"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF", "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"%PDF-1.4", "application/pdf"},
      {"\n  <!DOCTYPE html><html>", "text/html"},
      {"\xEF\xBB\xBF<HTML>", "text/html"},
      {"<p>hello", "text/html"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\">", "image/svg+xml"},
      {"<?xml version=\"1.0\"?>\n<svg>", "image/svg+xml"},
      {"<?xml version=\"1.0\"?>\n<rss>", "text/xml"},
      {"body { color: red }", "text/plain"},  // a style sheet or a script cannot be told by its bytes
      {"{\"a\": 1}", "text/plain"},
      {G("中文") + "\r\n", "text/plain"},
      {std::string("PK\x03\x04\0\0", 6), "application/octet-stream"},
      {"", "text/plain"},
  };
  for (const auto& r : rows) EXPECT_EQ(SniffContentType(r.body), r.type) << r.body.substr(0, 12);
}

TEST(ContentTypeFor, AnotherSourceOverridesTheBuiltInTable) {
  struct Empty : ContentTypeSource {
    std::string ContentTypeOf(std::string_view) const override { return {}; }
  } empty;
  struct Js : ContentTypeSource {
    std::string ContentTypeOf(std::string_view e) const override { return e == ".js" ? "text/javascript" : ""; }
  } js;
  EXPECT_EQ(ContentTypeFor("style.css", "/style.css", &empty), "text/css");  // the path fallback
  EXPECT_EQ(ContentTypeFor("a.png", "/a.png", &empty), "text/plain");
  EXPECT_EQ(ContentTypeFor("lib.js", "/lib.js", &js), "text/javascript");
  StoreContext ctx;
  EXPECT_EQ(ContentTypeFor(ctx, "lib.js", "/lib.js"), "application/x-javascript");
  ctx.content_types = &js;
  EXPECT_EQ(ContentTypeFor(ctx, "lib.js", "/lib.js"), "text/javascript");
  EXPECT_EQ(BuiltInContentTypes().ContentTypeOf(".js"), "");
  EXPECT_EQ(BuiltInContentTypes().ContentTypeOf(".Html"), "text/html");
}

}  // namespace
}  // namespace sg
