// The command-line options of every program and command, declared once: the parser
// reads GNU-style options (getopt_long underneath: "--name VALUE", "--name=VALUE",
// "-x VALUE", "-xVALUE", "--" ends the options), makes the help text from the same
// declarations, and names the option at fault in a usage error.
//
//   Options o;
//   sg::OptionParser p("sitegrab crawl", "URL", "copy a whole site by following its links");
//   p.Number("--depth", "D", &o.depth, 0, 1000000000, "how deep to follow links", "a number");
//   p.Arguments(&o.urls);
//   if (auto status = p.ParseAndAnswer(argc, argv)) return *status;
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sg {

// The version of the programs, as the build names it ("0.1"): the project's version.
const char* ProgramVersion();

class OptionParser {
 public:
  // usage_name: how the user calls it ("sitegrab crawl"); arguments: the part of the
  // synopsis after the options ("URL"); about: what it does, one line or a few.
  OptionParser(std::string usage_name, std::string arguments, std::string about);

  // names: "--name", "-x" or "-x, --name". A switch without a value: sets *target to value.
  OptionParser& Flag(std::string_view names, bool* target, std::string help, bool value = true);
  // A text value; an empty one is refused as "--name needs <needs>".
  OptionParser& Text(std::string_view names, std::string meta, std::string* target, std::string help,
                     std::string needs = "a value");
  // A text value that may be empty.
  OptionParser& TextMayBeEmpty(std::string_view names, std::string meta, std::string* target, std::string help);
  // A whole number of decimal digits from min to max.
  template <typename Int>
  OptionParser& Number(std::string_view names, const std::string& meta, Int* target, long long min, long long max,
                       const std::string& help, const std::string& needs = "a number") {
    return Value(names, meta, help, needs, [target, min, max](const std::string& v) {
      long long n = 0;
      if (!ParseNumber(v, min, max, n)) return false;
      *target = static_cast<Int>(n);
      return true;
    });
  }
  // A value that take checks and stores; false refuses it as "--name needs <needs>".
  OptionParser& Value(std::string_view names, std::string meta, std::string help, std::string needs,
                      std::function<bool(const std::string&)> take);

  // The arguments that are not options, in order. Without this, any such argument is a
  // usage error.
  OptionParser& Arguments(std::vector<std::string>* target);
  // The options end at the first argument that is not one: it and everything after it go
  // to Arguments untouched (a program's sub-command and its own options).
  OptionParser& StopAtFirstArgument();
  // Every parser takes -h, --help and -V, --version; --version prints "<program> <version>",
  // where program is the first word of usage_name unless this names another.
  OptionParser& Version(std::string program);
  // A paragraph after the options in the help text.
  OptionParser& Epilog(std::string text);

  struct Outcome {
    enum class Kind { Run, Help, Version, Error } kind = Kind::Run;
    std::string text;  // the help text, the version line or the problem
  };
  // Reads argv[1..argc) and leaves it as it was; prints nothing. -h/--help anywhere wins
  // over a problem before it. getopt's state belongs to the process: parse on one thread
  // at a time (a program's main does).
  Outcome Parse(int argc, char** argv);
  // Parses, and answers what needs no further work: the help text or version on out
  // (status 0), a usage problem with the hint on err (status 2). Nothing when the
  // program goes on.
  std::optional<int> ParseAndAnswer(int argc, char** argv, std::FILE* out = stdout, std::FILE* err = stderr);
  // A usage problem found after parsing ("a URL is needed"), with the hint; status 2.
  int Fail(std::string_view problem, std::FILE* err = stderr) const;

  // "usage: ...", the about text, every option with its line, the epilog.
  std::string Help() const;
  // "<usage_name>: <problem>\ntry '<usage_name> --help'\n"
  std::string UsageError(std::string_view problem) const;
  // The block for a program's list of commands: the command's name and arguments, the
  // about text, then the options indented below it (without -h, --help).
  std::string Listing() const;

  // Digits only, no sign, from min to max.
  static bool ParseNumber(std::string_view text, long long min, long long max, long long& out);
  // A size: digits with an optional suffix k, M or G (any case; 1024, 1024², 1024³ bytes),
  // from 1 byte to max.
  static bool ParseSize(std::string_view text, unsigned long long max, unsigned long long& out);

 private:
  enum class Kind { Flag, Value, Help, Version };
  struct Option {
    Kind kind = Kind::Flag;
    char short_name = 0;
    std::string long_name;  // without the dashes
    std::string meta;
    std::string help;
    std::string needs;
    std::function<bool(const std::string&)> take;
    bool* flag = nullptr;
    bool flag_value = true;
  };
  OptionParser& Add(Option option, std::string_view names);
  std::string Shown(const Option& o) const;  // "--name", else "-x"
  std::string OptionLines(std::size_t indent, bool with_help) const;

  std::string usage_name_, arguments_, about_, epilog_, program_;
  std::vector<Option> options_;
  std::vector<std::string>* positional_ = nullptr;
  bool stop_at_first_ = false;
};

}  // namespace sg
