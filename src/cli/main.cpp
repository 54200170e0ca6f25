// The command-line front end of sitegrab.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: sitegrab <command> [options]\n"
      "\n"
      "commands:\n"
      "  crawl URL [--threads N] [--depth D] [--delay-ms MS] [--save-folder DIR]\n"
      "                 copy a site by crawling it\n"
      "  capture URL    record what a browser loads through the capture proxy\n"
      "  serve          serve the copied site on the preview port\n"
      "  help           show this text\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "sitegrab: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
