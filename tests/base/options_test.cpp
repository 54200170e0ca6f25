// The option parser every program and command uses: value forms, flags, problems named
// as the user wrote them, "--" and arguments, and the texts it makes.
#include "base/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sg {
namespace {

using Kind = OptionParser::Outcome::Kind;

// Defaults are what a Run row expects when it leaves a field out (threads 10, depth 0). contact
// starts as "unset" so that an empty value shows as a change, and page_params starts true so that
// its flag setting it false is visible.
struct Parsed {
  int threads = 10;
  long long depth = 0;
  std::string folder;
  std::string contact = "unset";
  bool quiet = false;
  bool page_params = true;
  std::vector<std::string> args;
};

// Parse writes into p's fields and the tests read them afterwards, so p must outlive the parser.
OptionParser MakeParser(Parsed& p) {
  OptionParser parser("prog cmd", "URL", "does a thing");
  // Problems name the long form, so a bad "-d" reads "--depth needs a number". A problem text
  // passed last completes the message: threads gives "--threads needs a number from 1 to 256",
  // while depth passes none and its message ends in "a number".
  parser.Number("--threads", "N", &p.threads, 1, 256, "workers", "a number from 1 to 256")
      .Number("-d, --depth", "D", &p.depth, 0, 1000000000, "how deep")
      .Text("--save-folder", "DIR", &p.folder, "where", "a folder")
      .TextMayBeEmpty("--contact", "TEXT", &p.contact, "who")
      .Flag("-q, --quiet", &p.quiet, "say less")
      .Flag("--no-page-params", &p.page_params, "no queries", false)
      .Arguments(&p.args);
  return parser;
}

// argv[0] is "prog", which Parse does not take as an argument. argv ends in a null pointer, as a C
// argv does, and argc counts only the strings; the pointers point into args, this function's own
// copy.
OptionParser::Outcome ParseArgs(OptionParser& parser, std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parser.Parse(static_cast<int>(args.size()), argv.data());
}

TEST(OptionParser, ReadsEveryFormAndNamesEveryProblem) {
  struct Row {
    std::vector<std::string> args;
    Kind kind;
    std::string problem;  // for errors
    int threads = 10;
    long long depth = 0;
    std::vector<std::string> positional = {};
    bool quiet = false;
  };
  // Short options bundle, with the last one taking the next word ("-qd 9"). Positionals and
  // options mix in any order, "--" makes the rest positional, and a lone "-" is positional. An
  // empty "--threads=" is an error rather than taking "u". Long names must match in full. The
  // first problem is the one reported, help outranks an earlier unknown option, and "-V" does not
  // hide a later one.
  const std::vector<Row> rows = {
      {{}, Kind::Run, ""},
      {{"--threads", "3"}, Kind::Run, "", 3},
      {{"--threads=4"}, Kind::Run, "", 4},
      {{"-d", "7"}, Kind::Run, "", 10, 7},
      {{"-d8"}, Kind::Run, "", 10, 8},
      {{"-qd", "9"}, Kind::Run, "", 10, 9, {}, true},
      {{"u1", "--quiet", "u2"}, Kind::Run, "", 10, 0, {"u1", "u2"}, true},
      {{"--", "--threads", "-q"}, Kind::Run, "", 10, 0, {"--threads", "-q"}},
      {{"-"}, Kind::Run, "", 10, 0, {"-"}},
      {{"--threads"}, Kind::Error, "--threads needs a number from 1 to 256"},
      {{"--threads", "0"}, Kind::Error, "--threads needs a number from 1 to 256"},
      {{"--threads", "x"}, Kind::Error, "--threads needs a number from 1 to 256"},
      {{"--threads=", "u"}, Kind::Error, "--threads needs a number from 1 to 256"},
      {{"--depth", "-1"}, Kind::Error, "--depth needs a number"},
      {{"--depth", "1e3"}, Kind::Error, "--depth needs a number"},
      {{"--depth", "99999999999999999999"}, Kind::Error, "--depth needs a number"},
      {{"-d"}, Kind::Error, "--depth needs a number"},
      {{"--save-folder"}, Kind::Error, "--save-folder needs a folder"},
      {{"--save-folder", ""}, Kind::Error, "--save-folder needs a folder"},
      {{"--bogus"}, Kind::Error, "unknown option --bogus"},
      {{"--bogus=1"}, Kind::Error, "unknown option --bogus"},
      {{"-x"}, Kind::Error, "unknown option -x"},
      {{"-qx"}, Kind::Error, "unknown option -x"},
      {{"--dep", "3"}, Kind::Error, "unknown option --dep"},  // no abbreviations
      {{"--quiet=yes"}, Kind::Error, "--quiet takes no value"},
      {{"--threads", "0", "--bogus"}, Kind::Error, "--threads needs a number from 1 to 256"},  // the first one
      {{"--bogus", "--help"}, Kind::Help, ""},  // help wins
      {{"u", "-h"}, Kind::Help, ""},
      {{"--version"}, Kind::Version, ""},  // every command has one
      {{"u", "-V", "--bogus"}, Kind::Error, "unknown option --bogus"},
  };
  // A fresh Parsed and parser for each row, so no value carries over from one row to the next.
  for (const Row& row : rows) {
    std::string shown;
    // Brackets around each argument make empty strings and spaces visible in a failure message.
    for (const auto& a : row.args) shown += "[" + a + "]";
    Parsed p;
    OptionParser parser = MakeParser(p);
    OptionParser::Outcome r = ParseArgs(parser, row.args);
    EXPECT_EQ(r.kind, row.kind) << shown << ": " << r.text;
    if (row.kind == Kind::Error) {
      EXPECT_EQ(r.text, row.problem) << shown;
    }
    // Fields are compared only after a Run; Help, Version and Error leave them unchecked.
    if (row.kind != Kind::Run) continue;
    EXPECT_EQ(p.threads, row.threads) << shown;
    EXPECT_EQ(p.depth, row.depth) << shown;
    EXPECT_EQ(p.args, row.positional) << shown;
    EXPECT_EQ(p.quiet, row.quiet) << shown;
  }
}

TEST(OptionParser, TextsFlagsAndParsingTwice) {
  Parsed p;
  OptionParser parser = MakeParser(p);
  // The "=" form keeps "/a b" whole because it is one argv entry. "--contact" takes an empty value
  // since it was declared with TextMayBeEmpty, whereas an empty "--save-folder" is an error in the
  // table above.
  ASSERT_EQ(ParseArgs(parser, {"--save-folder=/a b", "--contact", "", "--no-page-params"}).kind, Kind::Run);
  EXPECT_EQ(p.folder, "/a b");
  EXPECT_EQ(p.contact, "");
  EXPECT_FALSE(p.page_params);
  // getopt keeps state between calls; a second parse starts afresh.
  Parsed q;
  OptionParser again = MakeParser(q);
  // "--threads 5" after the positional "x" is still read as an option.
  ASSERT_EQ(ParseArgs(again, {"x", "--threads", "5"}).kind, Kind::Run);
  EXPECT_EQ(q.threads, 5);
  EXPECT_EQ(q.args, std::vector<std::string>{"x"});
}

TEST(OptionParser, WithoutArgumentsAPositionalIsAProblem) {
  bool flag = false;
  OptionParser parser("prog", "", "about");
  parser.Flag("--on", &flag, "on");
  auto r = ParseArgs(parser, {"--on", "extra"});
  EXPECT_EQ(r.kind, Kind::Error);
  EXPECT_EQ(r.text, "unexpected argument 'extra'");
  // "--" ends the options but does not make a positional acceptable.
  EXPECT_EQ(ParseArgs(parser, {"--", "x"}).text, "unexpected argument 'x'");
}

TEST(OptionParser, StopsAtTheCommandAndLeavesItsOptions) {
  std::vector<std::string> rest;
  OptionParser parser("prog", "COMMAND", "about");
  // StopAtFirstArgument hands the first positional and everything after it to rest untouched, so
  // the command's own "--help" and "--threads" are left for it.
  parser.Version("prog").StopAtFirstArgument().Arguments(&rest);
  ASSERT_EQ(ParseArgs(parser, {"crawl", "--help", "--threads", "2"}).kind, Kind::Run);
  EXPECT_EQ(rest, (std::vector<std::string>{"crawl", "--help", "--threads", "2"}));
  auto v = ParseArgs(parser, {"--version"});
  EXPECT_EQ(v.kind, Kind::Version);
  // Version text is the name given to Version, a space, ProgramVersion() and a newline; options
  // before the command are still parsed.
  EXPECT_EQ(v.text, std::string("prog ") + ProgramVersion() + "\n");
  EXPECT_EQ(ParseArgs(parser, {"--bogus", "crawl"}).text, "unknown option --bogus");
}

TEST(OptionParser, HelpListsEveryOptionAndErrorsGiveTheHint) {
  Parsed p;
  OptionParser parser = MakeParser(p);
  parser.Epilog("More words.\n");
  const std::string help = parser.Help();
  EXPECT_EQ(help.rfind("usage: prog cmd [options] URL\ndoes a thing\n\noptions:\n", 0), 0u) << help;
  // Descriptions start at one column: "  --threads N" is 13 characters plus 10 spaces and "  -d,
  // --depth D" is 15 plus 8, so both start 23 characters in. "-h, --help" is listed although
  // MakeParser never declares it.
  for (const char* line : {"  --threads N          workers\n", "  -d, --depth D        how deep\n",
                           "  -q, --quiet          say less\n", "  -h, --help           show this help and exit\n"})
    EXPECT_NE(help.find(line), std::string::npos) << line << "\nin\n" << help;
  EXPECT_NE(help.find("\nMore words.\n"), std::string::npos);
  const std::string listing = parser.Listing();
  // The listing drops the program's first word, indents the usage line by two and everything under
  // it by six.
  EXPECT_EQ(listing.rfind("  cmd [options] URL\n      does a thing\n", 0), 0u) << listing;
  EXPECT_NE(listing.find("      --threads N          workers\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("--help"), std::string::npos) << "every command has it; the listing says so once";
  EXPECT_EQ(parser.UsageError("a URL is needed"), "prog cmd: a URL is needed\ntry 'prog cmd --help'\n");
  // A command's version line names its program.
  EXPECT_EQ(ParseArgs(parser, {"-V"}).text, std::string("prog ") + ProgramVersion() + "\n");
  EXPECT_NE(help.find("  -V, --version        print the version and exit\n"), std::string::npos) << help;
}

TEST(OptionParser, SizesTakeBinarySuffixesAndStayWithinTheirMaximum) {
  struct Row {
    const char* text;
    unsigned long long max;
    bool ok;
    unsigned long long bytes;
  };
  // k, M and g multiply by powers of 1024 in either case. "2G" fails only because 2 << 30 is above
  // its maximum of 1 << 30. Zero, a bare suffix, a fraction, a sign, an unknown suffix, the empty
  // string and a number too large for 64 bits are refused.
  for (const Row& row : {Row{"1500", 1ULL << 40, true, 1500}, Row{"4k", 1ULL << 40, true, 4096},
                         Row{"3M", 1ULL << 40, true, 3ULL << 20}, Row{"2g", 1ULL << 40, true, 2ULL << 30},
                         Row{"2G", 1ULL << 30, false, 0}, Row{"0", 1ULL << 40, false, 0},
                         Row{"k", 1ULL << 40, false, 0}, Row{"1.5M", 1ULL << 40, false, 0},
                         Row{"-1", 1ULL << 40, false, 0}, Row{"5X", 1ULL << 40, false, 0},
                         Row{"", 1ULL << 40, false, 0}, Row{"99999999999999999999", ~0ULL, false, 0}}) {
    unsigned long long got = 0;
    // got is compared only on success; its value after a failure is not checked.
    EXPECT_EQ(OptionParser::ParseSize(row.text, row.max, got), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(got, row.bytes) << row.text;
    }
  }
}

}  // namespace
}  // namespace sg
