#include "browser/browser_pages.h"

#include <thread>

#include "base/text.h"

namespace sg::browser {

using Clock = std::chrono::steady_clock;
using crawler::Cause;
using crawler::RenderedPage;

// One page of the browser and what its network did since the last navigation. The
// listener runs on the pipe's reader thread; Show reads under the same lock.
struct BrowserPages::Page {
  std::string target, session;
  std::mutex mutex;
  std::set<std::string> open;  // requests started and not finished
  Clock::time_point last = Clock::now();
  bool crashed = false;
  bool loaded = false;       // the document's load event has fired
  long status = 0;           // of the document's own answer
  std::string mime;
  std::string document;       // the request id of the document's own answer
  std::uint64_t bytes = 0;    // of the document's body as it arrived (after any decoding)

  void OnEvent(const std::string& method, const Json& p) {
    std::lock_guard<std::mutex> hold(mutex);
    last = Clock::now();
    const std::string id = TextOf(p, "requestId");
    if (method == "Network.requestWillBeSent") {
      open.insert(id);
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed" ||
               method == "Network.requestServedFromCache") {
      // An answer from the memory cache may never get its "finished".
      open.erase(id);
    } else if (method == "Network.responseReceived") {
      // The document's own answer (redirects arrive as parts of its request).
      if (status == 0 && TextOf(p, "type") == "Document" && TextOf(p, "frameId") == target && p.contains("response")) {
        status = NumberOf(p["response"], "status");
        mime = TextOf(p["response"], "mimeType");
        document = id;
      }
    } else if (method == "Network.dataReceived") {
      if (!document.empty() && id == document && NumberOf(p, "dataLength") > 0)
        bytes += static_cast<std::uint64_t>(NumberOf(p, "dataLength"));
    } else if (method == "Page.frameNavigated") {
      // A new document in the page's own frame: a load event before it was the old one's
      // (the blank page a new page opens with may report its load late).
      if (p.contains("frame") && TextOf(p["frame"], "id") == target && TextOf(p["frame"], "parentId").empty())
        loaded = false;
    } else if (method == "Page.loadEventFired") {
      loaded = true;
    } else if (method == "Inspector.targetCrashed" || method == "Inspector.detached") {
      crashed = true;
    }
  }
};

namespace {

// The in-page routes the document links to: hrefs written "#/..." or "#!/...".
constexpr const char* kHashRoutes =
    "JSON.stringify(Array.from(document.querySelectorAll('a[href^=\"#/\"],a[href^=\"#!/\"]')).map(a=>a.href))";
// One screen down; true once the end is in view.
constexpr const char* kScrollStep =
    "(()=>{window.scrollBy(0,window.innerHeight);const e=document.scrollingElement||document.documentElement;"
    "return Math.ceil(window.scrollY+window.innerHeight)>=e.scrollHeight;})()";
// The routes the page's own history calls went to, noted by a script run before the page's.
constexpr const char* kNoteRoutes =
    "(()=>{const r=window.__sgRoutes=[];for(const f of ['pushState','replaceState']){const o=history[f];"
    "history[f]=function(s,t,u){if(u!=null)try{r.push(new URL(u,location.href).href)}catch(e){}"
    "return o.apply(this,arguments)}}})()";
constexpr const char* kDocument =
    "JSON.stringify({href:location.href,dom:document.documentElement?document.documentElement.outerHTML:'',"
    "routes:window.__sgRoutes||[]})";

std::string Seconds(std::chrono::milliseconds ms) { return std::to_string((ms.count() + 999) / 1000) + " s"; }

// The document and its routes as scanned: the routes become links of their own.
std::string WithRoutes(std::string dom, const Json& routes) {
  if (!routes.is_array()) return dom;
  for (const Json& r : routes) {
    if (!r.is_string()) continue;
    std::string href = r.get<std::string>();
    ReplaceAll(href, "\"", "%22");
    dom += "\n<a href=\"" + href + "\"></a>";
  }
  return dom;
}

}  // namespace

BrowserPages::BrowserPages(DevToolsPipe& pipe, std::size_t max_pages, PageTimings timings)
    : pipe_(pipe), max_pages_(max_pages == 0 ? 1 : max_pages), timings_(timings) {
  // A link to a download must not fill a folder outside the site; the crawl fetches it.
  pipe_.Call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, "", timings_.command);
}

BrowserPages::~BrowserPages() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto& page : free_) pipe_.Forget(page->session);
}

std::unique_ptr<BrowserPages::Page> BrowserPages::Take(std::string& error) {
  {
    // More workers than pages wait for one to come free.
    std::unique_lock<std::mutex> hold(mutex_);
    freed_.wait(hold, [&] { return !free_.empty() || alive_ < max_pages_; });
    if (!free_.empty()) {
      auto page = std::move(free_.back());
      free_.pop_back();
      return page;
    }
    ++alive_;
  }
  auto page = std::make_unique<Page>();
  auto made = pipe_.Call("Target.createTarget", {{"url", "about:blank"}}, "", timings_.command, &error);
  if (!made) {
    std::lock_guard<std::mutex> hold(mutex_);
    --alive_;
    freed_.notify_one();
    return nullptr;
  }
  page->target = TextOf(*made, "targetId");
  auto attached = pipe_.Call("Target.attachToTarget", {{"targetId", page->target}, {"flatten", true}}, "",
                             timings_.command, &error);
  if (!attached) {
    Discard(std::move(page));
    return nullptr;
  }
  page->session = TextOf(*attached, "sessionId");
  Page* raw = page.get();
  pipe_.Listen(page->session, [raw](const std::string& method, const Json& params) { raw->OnEvent(method, params); });
  for (const char* domain : {"Page.enable", "Network.enable", "Inspector.enable"}) {
    if (!pipe_.Call(domain, Json::object(), page->session, timings_.command, &error)) {
      Discard(std::move(page));
      return nullptr;
    }
  }
  pipe_.Call("Page.addScriptToEvaluateOnNewDocument", {{"source", kNoteRoutes}}, page->session, timings_.command);
  return page;
}

void BrowserPages::GiveBack(std::unique_ptr<Page> page) {
  std::lock_guard<std::mutex> hold(mutex_);
  free_.push_back(std::move(page));
  freed_.notify_one();
}

void BrowserPages::Discard(std::unique_ptr<Page> page) {
  if (!page->session.empty()) pipe_.Forget(page->session);
  pipe_.Call("Target.closeTarget", {{"targetId", page->target}}, "", timings_.command);
  std::lock_guard<std::mutex> hold(mutex_);
  --alive_;
  freed_.notify_one();
}

void BrowserPages::WaitQuiet(Page& page, Clock::time_point deadline, std::chrono::milliseconds quiet, bool load) {
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> hold(page.mutex);
      if (page.crashed) return;
      const auto still = Clock::now() - page.last;
      if (page.open.empty()) {
        // Every request has finished, but a document still before its load event is
        // running its scripts (a large bundle being compiled); those that start when
        // the document has loaded have not asked for their data yet.
        if (still >= quiet && (!load || page.loaded)) return;
      } else if (still >= quiet * 4) {
        // A request that stays open while nothing at all happens (a long poll, a cache
        // hit the browser never reports finished) holds the page only so long.
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<Json> BrowserPages::Evaluate(Page& page, const std::string& expression, std::string* error) {
  auto r = pipe_.Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, page.session,
                      timings_.command, error);
  if (!r || !r->contains("result")) return std::nullopt;
  return (*r)["result"].value("value", Json());
}

bool BrowserPages::ScrollToEnd(Page& page, Clock::time_point deadline) {
  for (int step = 0; step < timings_.scroll_steps && Clock::now() < deadline; ++step) {
    auto at_end = Evaluate(page, kScrollStep, nullptr);
    if (!at_end) return false;  // the page's script does not give the browser back
    // What came into view may load more; a short quiet spell is enough between screens.
    WaitQuiet(page, deadline, timings_.quiet / 2);
    if (!at_end->is_boolean() || at_end->get<bool>()) break;
  }
  return true;
}

std::vector<std::string> BrowserPages::NewHashRoutes(Page& page) {
  std::vector<std::string> out;
  auto text = Evaluate(page, kHashRoutes, nullptr);
  if (!text || !text->is_string()) return out;
  Json hrefs = Json::parse(text->get<std::string>(), nullptr, false);
  if (!hrefs.is_array()) return out;
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Json& h : hrefs) {
    if (!h.is_string() || hash_routes_.size() >= timings_.max_hash_routes) continue;
    if (hash_routes_.insert(h.get<std::string>()).second) out.push_back(h.get<std::string>());
  }
  return out;
}

RenderedPage BrowserPages::Show(const std::string& address) {
  RenderedPage out;
  std::string error;
  std::unique_ptr<Page> page = Take(error);
  if (!page) {
    out.reason = "no browser page: " + error;
    return out;
  }
  const auto deadline = Clock::now() + timings_.per_page;
  auto fail = [&](Cause cause, std::string reason) {
    out.result = RenderedPage::Result::Failed;
    out.cause = cause;
    out.reason = std::move(reason);
    Discard(std::move(page));
    return out;
  };
  {
    std::lock_guard<std::mutex> hold(page->mutex);
    page->open.clear();
    page->status = 0;
    page->mime.clear();
    page->document.clear();
    page->bytes = 0;
    page->loaded = false;
    page->last = Clock::now();
  }
  auto went = pipe_.Call("Page.navigate", {{"url", GbkToUtf8(address)}}, page->session, timings_.per_page, &error);
  if (!went) return fail(Cause::Timeout, "the browser page did not load within " + Seconds(timings_.per_page) +
                                             (error.empty() ? "" : ": " + error));
  const std::string nav_error = TextOf(*went, "errorText");
  if (nav_error == "net::ERR_ABORTED") {  // a download, or an answer the browser does not show
    out.result = RenderedPage::Result::NotAPage;
    GiveBack(std::move(page));
    return out;
  }
  if (!nav_error.empty()) return fail(Cause::Network, "the browser: " + nav_error);
  WaitQuiet(*page, deadline, timings_.quiet, true);
  {
    std::lock_guard<std::mutex> hold(page->mutex);
    if (page->crashed) return fail(Cause::Other, "the browser page crashed");
    out.http_status = page->status;
    out.bytes = page->bytes;
    if (page->status >= 400) return fail(Cause::Http, "HTTP " + std::to_string(page->status));
    if (!page->mime.empty() && page->mime != "text/html" && page->mime != "application/xhtml+xml") {
      out.result = RenderedPage::Result::NotAPage;
      GiveBack(std::move(page));
      return out;
    }
  }
  const bool answers = ScrollToEnd(*page, deadline);
  std::string scanned;
  std::string rendered;
  auto read_document = [&](bool first) {
    auto text = Evaluate(*page, kDocument, &error);
    if (!text || !text->is_string()) return false;
    Json doc = Json::parse(text->get<std::string>(), nullptr, false);
    if (!doc.is_object()) return false;
    if (first) {
      out.final_address = Utf8ToGbk(TextOf(doc, "href"));
      rendered = TextOf(doc, "dom");
      scanned += WithRoutes(rendered, doc.value("routes", Json::array()));
    } else {
      scanned += "\n" + WithRoutes(TextOf(doc, "dom"), doc.value("routes", Json::array()));
    }
    return true;
  };
  if (!answers || !read_document(true)) {
    bool crashed;
    {
      std::lock_guard<std::mutex> hold(page->mutex);
      crashed = page->crashed;
    }
    return fail(crashed ? Cause::Other : Cause::Timeout,
                crashed ? "the browser page crashed" : "the page did not answer within " + Seconds(timings_.command));
  }
  // A hash-routed app shows each route in place: each one is visited here, and what it
  // loads is recorded and what it links is scanned with the page.
  std::vector<std::string> routes = NewHashRoutes(*page);
  for (std::size_t i = 0; i < routes.size() && Clock::now() < deadline + timings_.per_page * 4; ++i) {
    Json target = routes[i];
    if (!Evaluate(*page, "location.href=" + target.dump() + ";true", nullptr)) break;
    WaitQuiet(*page, Clock::now() + timings_.per_page, timings_.quiet);
    ScrollToEnd(*page, Clock::now() + timings_.per_page);
    if (!read_document(false)) break;
    for (std::string& more : NewHashRoutes(*page)) routes.push_back(std::move(more));
  }
  {
    std::lock_guard<std::mutex> hold(page->mutex);
    if (page->crashed) return fail(Cause::Other, "the browser page crashed");
  }
  out.result = RenderedPage::Result::Shown;
  out.dom = std::move(scanned);
  if (on_shown_) on_shown_(address, rendered);
  // Left where it is: the next navigation replaces it.
  GiveBack(std::move(page));
  return out;
}

}  // namespace sg::browser
