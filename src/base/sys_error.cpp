#include "base/sys_error.h"

#include <cstring>

#include "base/text.h"

namespace sg {

SysError SysErrorOf(int code) {
  if (code == 0) return {};
  char buffer[256];
  // The GNU strerror_r returns its text (not always in buffer). The text follows the
  // process's locale, which a window sets to the user's: it is UTF-8 then.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return SysError{code, text ? Utf8ToGbk(text) : std::to_string(code)};
}

}  // namespace sg
