/*
 * Raises the process's soft limit on open descriptors to the hard limit. The outcome is cached in
 * a function-local static, so concurrent and later calls all get the first call's result.
 * DescribeDescriptorLimit turns that outcome into a line of text.
 */
#include "base/fd_limit.h"

#include <sys/resource.h>

namespace sg {

DescriptorLimit RaiseDescriptorLimit() {
  static const DescriptorLimit once = [] {
    DescriptorLimit r;
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return r;
    r.ok = true;
    r.before = r.soft = l.rlim_cur;
    r.hard = l.rlim_max;
    if (l.rlim_cur < l.rlim_max) {
      rlimit raised = l;
      raised.rlim_cur = l.rlim_max;
      // If setrlimit refuses, soft stays equal to before and the description reports the old limit
      // unchanged.
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r.soft = raised.rlim_cur;
    }
    return r;
  }();
  return once;
}

std::string DescribeDescriptorLimit(const DescriptorLimit& limit) {
  if (!limit.ok) return "open files: the limit cannot be read";
  // RLIM_INFINITY is shown as "unlimited" and not as its numeric value.
  auto shown = [](std::uint64_t n) { return n == RLIM_INFINITY ? std::string("unlimited") : std::to_string(n); };
  if (limit.soft == limit.before) {
    return "open files: " + shown(limit.soft) + (limit.soft == limit.hard ? " (the most allowed)" : "");
  }
  return "open files: " + shown(limit.before) + " raised to " + shown(limit.soft);
}

}  // namespace sg
