// The process's limit on open descriptors. A server holds one per connection, and the
// usual soft limit (1,024) is far below what the machine allows: programs raise it to
// the hard limit at start-up.
#pragma once

#include <cstdint>
#include <string>

namespace sg {

struct DescriptorLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t soft = 0;    // the soft limit now
  std::uint64_t hard = 0;
  bool ok = false;           // the limits could be read
};

// Raises the soft limit to the hard one (once per process; later calls answer what the
// first did). Any thread.
DescriptorLimit RaiseDescriptorLimit();
// "open files: 1024 raised to 524288" / "open files: 524288 (the most allowed)".
std::string DescribeDescriptorLimit(const DescriptorLimit& limit);

}  // namespace sg
