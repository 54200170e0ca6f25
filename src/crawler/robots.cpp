#include "crawler/robots.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "net/authority.h"

namespace sg::crawler {

namespace {

// The most of a robots.txt that is read (RFC 9309 2.5 asks for at least 500 KiB).
constexpr std::size_t kMaxRobotsBytes = 512 * 1024;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One spelling for paths and patterns alike: an escaped unreserved byte is written
// plainly, other escapes in upper case, and bytes that are never plain in an address
// (non-ASCII, space, controls) escaped.
std::string Normalise(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      const auto byte = static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (IsUnreserved(byte)) {
        out += static_cast<char>(byte);
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      }
      i += 2;
    } else if (c >= 0x80 || c <= 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// '*' matches any bytes; a pattern matches a path that begins with it, or, ending in
// '$', the whole path. The classic one-pass wildcard walk: on a mismatch the last '*'
// takes one byte more.
bool Matches(std::string_view pattern, std::string_view path) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p == pattern.size() && !anchored) {
      return true;
    } else if (p < pattern.size() && pattern[p] == path[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The leading token of a user-agent line's value ("Googlebot/2.1" gives "googlebot").
std::string AgentName(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size() &&
         (std::isalpha(static_cast<unsigned char>(value[end])) || value[end] == '_' || value[end] == '-'))
    ++end;
  return ToLowerAscii(value.substr(0, end));
}

}  // namespace

std::string ProductToken(std::string_view user_agent) {
  std::string_view t = user_agent.substr(0, user_agent.find_first_of("/ \t"));
  return std::string(t);
}

RobotsRules RobotsRules::DisallowAll() {
  RobotsRules r;
  r.rules_.push_back(Rule{"/", false});
  return r;
}

RobotsRules RobotsRules::Parse(std::string_view text, std::string_view agent) {
  struct Group {
    std::vector<std::string> agents;
    std::vector<Rule> rules;
  };
  std::vector<Group> groups;
  bool taking_agents = false;  // the lines so far of the current group are user-agent lines
  if (text.size() > kMaxRobotsBytes) text = text.substr(0, kMaxRobotsBytes);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    line = line.substr(0, line.find('#'));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = ToLowerAscii(Trim(line.substr(0, colon)));
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "user-agent") {
      if (!taking_agents) groups.emplace_back();
      taking_agents = true;
      groups.back().agents.push_back(value == "*" ? "*" : AgentName(value));
    } else if (key == "allow" || key == "disallow") {
      taking_agents = false;
      // Rules before any user-agent line belong to no group; an empty path says nothing.
      if (groups.empty() || value.empty()) continue;
      groups.back().rules.push_back(Rule{Normalise(value), key == "allow"});
    } else if (!key.empty()) {
      taking_agents = false;  // sitemap and other lines end a run of user-agent lines
    }
  }
  const std::string me = ToLowerAscii(agent);
  RobotsRules out;
  for (const std::string& wanted : {me, std::string("*")}) {
    for (const Group& g : groups)
      if (std::find(g.agents.begin(), g.agents.end(), wanted) != g.agents.end())
        out.rules_.insert(out.rules_.end(), g.rules.begin(), g.rules.end());
    // Groups that name this crawler replace the "*" groups, even when they hold no rule.
    if (std::any_of(groups.begin(), groups.end(), [&](const Group& g) {
          return std::find(g.agents.begin(), g.agents.end(), wanted) != g.agents.end();
        }))
      break;
  }
  return out;
}

bool RobotsRules::Allows(std::string_view path) const {
  if (path.empty()) path = "/";
  if (path == "/robots.txt") return true;
  const std::string normal = Normalise(path);
  const Rule* best = nullptr;
  for (const Rule& rule : rules_) {
    if (!Matches(rule.pattern, normal)) continue;
    if (!best || rule.pattern.size() > best->pattern.size() ||
        (rule.pattern.size() == best->pattern.size() && rule.allow && !best->allow))
      best = &rule;
  }
  return !best || best->allow;
}

RobotsRules RobotsRulesOf(const FetchResult& answer, std::string_view agent) {
  if (answer.status != FetchStatus::Ok) return {};
  if (answer.http_status >= 500) return RobotsRules::DisallowAll();
  if (answer.http_status < 200 || answer.http_status > 299) return {};
  if (answer.large_body) {
    BodyBuffer::View view = answer.large_body->Map();
    return view.Ok() ? RobotsRules::Parse(view.Bytes(), agent) : RobotsRules();
  }
  return RobotsRules::Parse(answer.body, agent);
}

bool RobotsGate::Allows(const std::string& address, const Fetch& fetch) {
  const bool https = StartsWith(ToLowerAscii(address.substr(0, 8)), "https://");
  const std::string host = (https ? "https://" : "http://") + AuthorityOfAddress(address);
  // The path and query as requested: after the authority, without the fragment.
  std::string_view rest(address);
  const std::size_t scheme_end = rest.find("://");
  rest.remove_prefix(scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
  const std::size_t path_at = rest.find_first_of("/?");
  rest = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  rest = rest.substr(0, rest.find('#'));
  const std::string path = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);

  std::unique_lock<std::mutex> hold(mutex_);
  auto [it, first] = hosts_.try_emplace(host);
  Host& entry = it->second;
  if (!first) {
    ready_.wait(hold, [&] { return entry.ready; });
    return entry.rules.Allows(path);
  }
  hold.unlock();
  RobotsRules rules = RobotsRulesOf(fetch(host + "/robots.txt"), agent_);
  const bool allowed = rules.Allows(path);
  hold.lock();
  entry.rules = std::move(rules);
  entry.ready = true;
  ready_.notify_all();
  return allowed;
}

}  // namespace sg::crawler
