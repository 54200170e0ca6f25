/*
 * Declares command line options through Add and its wrappers, then parses argv with getopt_long.
 * Parse builds getopt's short-option string and long table from the declarations and maps each
 * code getopt reports back to its declaration. Only the first problem is kept; help answers at
 * once, and version is answered only after the whole line parsed without a problem. Help and
 * Listing render the same declarations as aligned text.
 */
#include "base/options.h"

#include <getopt.h>

#include <map>

#include "sg_version.h"

namespace sg {

const char* ProgramVersion() { return SG_VERSION; }

namespace {

constexpr std::size_t kHelpColumn = 21;  // where descriptions start, after the indent
constexpr int kFirstLongOnly = 256;      // getopt's code of an option without a short name

// Lines of text after the first, indented to column.
std::string Indented(std::string_view text, std::size_t column) {
  std::string out;
  std::size_t from = 0;
  // Looping while from <= size makes an empty text give one "\n" and a trailing newline give one
  // more, indented, line; "a\nb" with column 4 gives "a\n    b\n".
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    if (from > 0) out.append(column, ' ');
    out.append(text.substr(from, end - from));
    out += '\n';
    from = end + 1;
  }
  return out;
}

}  // namespace

// Help and version are declared first, so they lead options_; OptionLines still lists them after
// the others.
OptionParser::OptionParser(std::string usage_name, std::string arguments, std::string about)
    : usage_name_(std::move(usage_name)), arguments_(std::move(arguments)), about_(std::move(about)) {
  Option help;
  help.kind = Kind::Help;
  help.help = "show this help and exit";
  Add(std::move(help), "-h, --help");
  // Every program and command answers --version with the program's name, the first word
  // of how it is called ("sitegrab crawl --version" says "sitegrab 0.1").
  program_ = usage_name_.substr(0, usage_name_.find(' '));
  Option version;
  version.kind = Kind::Version;
  version.help = "print the version and exit";
  Add(std::move(version), "-V, --version");
}

// Pieces are split at commas and trimmed of spaces. A "--name" piece sets the long name and a
// two-character "-x" piece sets the short one; any other piece is ignored. "-o, --out" gives 'o'
// and "out".
OptionParser& OptionParser::Add(Option option, std::string_view names) {
  while (!names.empty()) {
    std::size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() > 2 && name.substr(0, 2) == "--") option.long_name = std::string(name.substr(2));
    else if (name.size() == 2 && name[0] == '-') option.short_name = name[1];
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  options_.push_back(std::move(option));
  return *this;
}

// When the option is seen, value is written into *target, so target must stay valid through Parse.
OptionParser& OptionParser::Flag(std::string_view names, bool* target, std::string help, bool value) {
  Option o;
  o.kind = Kind::Flag;
  o.help = std::move(help);
  o.flag = target;
  o.flag_value = value;
  return Add(std::move(o), names);
}

// needs is the phrase printed after "needs" when the value is missing or take refuses it.
OptionParser& OptionParser::Value(std::string_view names, std::string meta, std::string help, std::string needs,
                                  std::function<bool(const std::string&)> take) {
  Option o;
  o.kind = Kind::Value;
  o.meta = std::move(meta);
  o.help = std::move(help);
  o.needs = std::move(needs);
  o.take = std::move(take);
  return Add(std::move(o), names);
}

// An empty value is refused, so "--out=" reports "--out needs <needs>" and leaves *target as it
// was.
OptionParser& OptionParser::Text(std::string_view names, std::string meta, std::string* target, std::string help,
                                 std::string needs) {
  return Value(names, std::move(meta), std::move(help), std::move(needs), [target](const std::string& v) {
    if (v.empty()) return false;
    *target = v;
    return true;
  });
}

// Any value is stored, the empty one included; a missing value reports as needing "a value".
OptionParser& OptionParser::TextMayBeEmpty(std::string_view names, std::string meta, std::string* target,
                                           std::string help) {
  return Value(names, std::move(meta), std::move(help), "a value", [target](const std::string& v) {
    *target = v;
    return true;
  });
}

// Without a target, every positional argument is reported as unexpected.
OptionParser& OptionParser::Arguments(std::vector<std::string>* target) {
  positional_ = target;
  return *this;
}

// Parse then uses '+', so getopt stops at the first positional and everything after it is taken as
// arguments.
OptionParser& OptionParser::StopAtFirstArgument() {
  stop_at_first_ = true;
  return *this;
}

OptionParser& OptionParser::Version(std::string program) {
  program_ = std::move(program);
  return *this;
}

OptionParser& OptionParser::Epilog(std::string text) {
  epilog_ = std::move(text);
  return *this;
}

// Only plain decimal digits are accepted, with no sign or spaces. At most 18 digits keeps n below
// 10^18, so it cannot overflow. "42" with the range 1..100 gives 42, and "0" with min 1 fails.
bool OptionParser::ParseNumber(std::string_view text, long long min, long long max, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  long long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < min || n > max) return false;
  out = n;
  return true;
}

// One optional k, m or g suffix, in either case, scales by 2^10, 2^20 or 2^30. Comparing n with
// max >> shift keeps n << shift from overflowing: "4k" with max 4096 gives 4 <= 4, so out is 4096,
// while "5k" fails. "0" and a bare "k" fail.
bool OptionParser::ParseSize(std::string_view text, unsigned long long max, unsigned long long& out) {
  unsigned shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: break;
    }
    if (shift != 0) text.remove_suffix(1);
  }
  long long n = 0;
  if (!ParseNumber(text, 1, (1LL << 50), n)) return false;
  const auto bytes = static_cast<unsigned long long>(n);
  if (bytes > (max >> shift)) return false;
  out = bytes << shift;
  return true;
}

std::string OptionParser::Shown(const Option& o) const {
  return o.long_name.empty() ? std::string("-") + o.short_name : "--" + o.long_name;
}

OptionParser::Outcome OptionParser::Parse(int argc, char** argv) {
  // getopt_long's table: an option with a short name answers with that letter, the others
  // with a code of their own; either leads back to the declaration.
  std::string shorts = stop_at_first_ ? "+:" : "-:";  // '-': arguments in order; ':': a missing value is ':'
  std::vector<option> table;
  std::map<int, std::size_t> by_code;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const Option& o = options_[i];
    const int has_arg = o.kind == Kind::Value ? required_argument : no_argument;
    // Long-only options get 256 plus their index, above any unsigned char, so their codes never
    // collide with a short letter's.
    const int code = o.short_name ? static_cast<unsigned char>(o.short_name) : kFirstLongOnly + static_cast<int>(i);
    by_code[code] = i;
    if (o.short_name) {
      shorts += o.short_name;
      if (has_arg == required_argument) shorts += ':';
    }
    if (!o.long_name.empty()) table.push_back({o.long_name.c_str(), has_arg, nullptr, code});
  }
  // getopt_long finds the end of the table at this all-zero entry.
  table.push_back({nullptr, 0, nullptr, 0});

  std::string problem;
  // Parsing goes on after a problem, so a later --help still answers, but only the first problem's
  // text is reported.
  auto fail = [&](std::string text) {
    if (problem.empty()) problem = std::move(text);
  };
  bool version = false;
  // getopt prints nothing itself; every problem is worded here.
  opterr = 0;
  optind = 0;  // glibc: start afresh, also after an earlier parse
  for (;;) {
    const int at = optind == 0 ? 1 : optind;  // the element this call starts reading
    int index = -1;
    const int c = getopt_long(argc, argv, shorts.c_str(), table.data(), &index);
    if (c == -1) break;
    // The long option as written, up to any '=' (empty when a short one was read).
    std::string written;
    if (at < argc && std::string_view(argv[at]).substr(0, 2) == "--") {
      written = argv[at];
      written = written.substr(0, written.find('='));
    }
    if (c == 1) {  // an argument that is not an option
      if (positional_) positional_->push_back(optarg);
      else fail("unexpected argument '" + std::string(optarg) + "'");
      continue;
    }
    // After ':' or '?', getopt names the offending option in optopt rather than in the returned
    // code.
    auto found = by_code.find(c == ':' || c == '?' ? optopt : c);
    // getopt_long takes an unambiguous abbreviation of a long name; this program does
    // not, so that a later option cannot change what an old command line means.
    if (!written.empty() && found != by_code.end() && written != "--" + options_[found->second].long_name) {
      // With --verbose declared, "--verb" is accepted by getopt_long, but it differs from
      // "--verbose" and is refused here.
      fail("unknown option " + written);
      continue;
    }
    if (c == '?') {
      if (!written.empty() && found != by_code.end()) fail(written + " takes no value");
      else if (!written.empty()) fail("unknown option " + written);
      else fail(std::string("unknown option -") + static_cast<char>(optopt));
      continue;
    }
    if (found == by_code.end()) {  // cannot happen: every code is in the table
      fail("unknown option");
      continue;
    }
    const Option& o = options_[found->second];
    // A value missing at the end of the line, as in "prog --out", reports "--out needs <needs>".
    if (c == ':') {
      fail(Shown(o) + " needs " + o.needs);
      continue;
    }
    switch (o.kind) {
      case Kind::Help:
        // Help returns at once, ahead of any problem already found and of arguments not yet read.
        return {Outcome::Kind::Help, Help()};
      case Kind::Version:
        // Version is answered only after the loop, and only when no problem was found.
        version = true;
        break;
      case Kind::Flag:
        *o.flag = o.flag_value;
        break;
      case Kind::Value:
        // optarg is the text after '=' or the next element; take both checks it and stores it.
        if (!o.take(optarg)) fail(Shown(o) + " needs " + o.needs);
        break;
    }
  }
  // After "--", or at the first argument when the options stop there: the rest as it is.
  for (int i = optind; i < argc; ++i) {
    if (positional_) positional_->push_back(argv[i]);
    else fail("unexpected argument '" + std::string(argv[i]) + "'");
  }
  // A problem outranks version, and version outranks the default outcome.
  if (!problem.empty()) return {Outcome::Kind::Error, problem};
  if (version) return {Outcome::Kind::Version, program_ + " " + ProgramVersion() + "\n"};
  return {};
}

// nullopt tells the caller to go on. Otherwise the result is the exit status: 0 after printing
// help or version to out, 2 after a usage error written to err.
std::optional<int> OptionParser::ParseAndAnswer(int argc, char** argv, std::FILE* out, std::FILE* err) {
  Outcome r = Parse(argc, argv);
  switch (r.kind) {
    case Outcome::Kind::Run:
      return std::nullopt;
    case Outcome::Kind::Help:
    case Outcome::Kind::Version:
      std::fputs(r.text.c_str(), out);
      return 0;
    case Outcome::Kind::Error:
      return Fail(r.text, err);
  }
  // Only a kind outside the enumerators reaches this line, and it gets the same status as Fail.
  return 2;
}

int OptionParser::Fail(std::string_view problem, std::FILE* err) const {
  std::fputs(UsageError(problem).c_str(), err);
  return 2;
}

// "sitegrab crawl" with "unknown option --x" gives "sitegrab crawl: unknown option --x" and a line
// suggesting "sitegrab crawl --help".
std::string OptionParser::UsageError(std::string_view problem) const {
  return usage_name_ + ": " + std::string(problem) + "\ntry '" + usage_name_ + " --help'\n";
}

// Each entry's names are padded to indent + kHelpColumn, where the help begins. With indent 2, "
// -o, --out FILE" is 16 characters and is padded with 7 spaces to column 23.
std::string OptionParser::OptionLines(std::size_t indent, bool with_help) const {
  std::string out;
  auto line = [&](const Option& o) {
    std::string left(indent, ' ');
    if (o.short_name) left += std::string("-") + o.short_name;
    if (o.short_name && !o.long_name.empty()) left += ", ";
    if (!o.long_name.empty()) left += "--" + o.long_name;
    if (!o.meta.empty()) left += " " + o.meta;
    const std::size_t column = indent + kHelpColumn;
    // The +1 keeps at least one space before the help; longer names put the help on its own line
    // at the column.
    if (left.size() + 1 > column) left += "\n" + std::string(column, ' ');
    else left.append(column - left.size(), ' ');
    out += left + Indented(o.help, column);
  };
  // The options of this program or command first, then --help and --version.
  for (const Option& o : options_)
    if (o.kind == Kind::Flag || o.kind == Kind::Value) line(o);
  // Listing passes false, so its entries leave out --help and --version.
  if (with_help)
    for (const Option& o : options_)
      if (o.kind == Kind::Help || o.kind == Kind::Version) line(o);
  return out;
}

std::string OptionParser::Help() const {
  std::string out = "usage: " + usage_name_ + " [options]" + (arguments_.empty() ? "" : " " + arguments_) + "\n";
  out += Indented(about_, 0);
  out += "\noptions:\n" + OptionLines(2, true);
  if (!epilog_.empty()) out += "\n" + epilog_;
  return out;
}

// The first word of the usage name is dropped, so "sitegrab crawl" is listed as "crawl". The about
// text and the options follow, indented by 6.
std::string OptionParser::Listing() const {
  const std::size_t space = usage_name_.find(' ');
  const std::string name = space == std::string::npos ? usage_name_ : usage_name_.substr(space + 1);
  std::string out = "  " + name + " [options]" + (arguments_.empty() ? "" : " " + arguments_) + "\n";
  // Indented pads only the lines after the first, so the first line of about gets its 6 spaces
  // here.
  out += std::string(6, ' ') + Indented(about_, 6);
  return out + OptionLines(6, false);
}

}  // namespace sg
