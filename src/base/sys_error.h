// A failed system call as the program carries it on: the errno value and the system's
// text for it ("No space left on device"), the text as a core (GBK) text so that it can
// go into a report or a message box as it is.
#pragma once

#include <string>

namespace sg {

struct SysError {
  int code = 0;      // errno; 0: no error
  std::string text;  // the system's text for code; empty when code is 0

  explicit operator bool() const { return code != 0; }
};

// The error of errno value code, with its text.
SysError SysErrorOf(int code);

}  // namespace sg
