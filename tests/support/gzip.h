// Gzip framing for test bodies, as origins send them with "Content-Encoding: gzip".
#pragma once

#include <string>
#include <string_view>

namespace sg::test {

// level: zlib's compression level (1 fastest .. 9 smallest).
std::string Gzip(std::string_view data, int level = 6);

}  // namespace sg::test
