#include "community/chat_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sg::community {
namespace {

using Kind = ReceivedDatagram::Kind;

TEST(ChatWire, SentDatagramsAreTheTypeByteAndTheTextAsTyped) {
  struct Case {
    std::string name, text, bytes;
  } cases[] = {
      {"me", "hi", "\xFEme|hi"},
      {"me", "", "\xFEme|"},              // an empty input still goes out
      {"me", "a|b", "\xFEme|a|b"},        // sent as typed, though nobody will show it
      {"\xD5\xC5\xC8\xFD", "\xC4\xE3\xBA\xC3", "\xFE\xD5\xC5\xC8\xFD|\xC4\xE3\xBA\xC3"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageDatagram(c.name, c.text), c.bytes) << c.text;
  EXPECT_EQ(ControlDatagram(kJoin), "\x01");
  EXPECT_EQ(ControlDatagram(kLeave), "\x02");
  EXPECT_EQ(ControlDatagram(kKeepAlive), "\x03");
  EXPECT_EQ(PaddedJoin(), std::string("\x01" "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 17));
}

TEST(ChatWire, ReceivedDatagramsGreetShowOrAreIgnored) {
  const std::string big(kDatagramBuffer + 1, '\xFE');
  struct Case {
    std::string bytes;
    Kind kind;
    // Rows that expect no greeting or message leave these out.
    std::vector<Endpoint> greet = {};
    std::string name = {}, text = {};
    std::string token = {};
  } cases[] = {
      // The participant list: the empty line and "bad" are skipped, two greetings remain.
      {"\xFF" "192.0.2.1:5000\r\n\r\nbad\r\n198.51.100.2:6000", Kind::Greet,
       {{"192.0.2.1", 5000}, {"198.51.100.2", 6000}}},
      {"\xFF" "192.0.2.1:5000\r\n", Kind::Greet, {{"192.0.2.1", 5000}}},
      {"\xFF", Kind::Ignored},
      {"\xFF" "192.0.2.1:0\r\n192.0.2.1:65536\r\n192.0.2.1:5x\r\n192.0.2.1:1:2\r\n:80", Kind::Ignored},
      {"\x01" "203.0.113.9:4162", Kind::Greet, {{"203.0.113.9", 4162}}},
      {"\x01" "bad", Kind::Ignored},
      {"\x01", Kind::Ignored},
      {"\x02" "203.0.113.9:4162", Kind::Ignored},  // a leave notice changes nothing here
      {"\x03", Kind::Ignored},
      {"\x04" "0123456789abcdef", Kind::JoinToken, {}, {}, {}, "0123456789abcdef"},
      {"\x04" "0123456789abcde", Kind::Ignored},  // a token has its one size
      {"\x04" "0123456789abcdefX", Kind::Ignored},
      {"\xFE" "bob|hello", Kind::Message, {}, "bob", "hello"},
      {"\xFE" "bob|", Kind::Message, {}, "bob", ""},
      {"\xFE" "|", Kind::Message, {}, "", ""},
      {"\xFE" "bob|a|b", Kind::Ignored},  // three parts: not shown
      {"\xFE" "bob", Kind::Ignored},
      // 0x81 0x7C is one double-byte character whose second byte is "|": it splits nothing.
      {"\xFE\x81\x7C" "x|hi", Kind::Message, {}, "\x81\x7C" "x", "hi"},
      {"\xFE\x81\x7C", Kind::Ignored},
      {"", Kind::Ignored},
      {big, Kind::Ignored},
  };
  for (const Case& c : cases) {
    ReceivedDatagram d = ParseDatagram(c.bytes);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.greet, c.greet);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.token, c.token);
  }
}

TEST(ChatWire, LogLinesCarryTheTimeWithoutLeadingZeros) {
  EXPECT_EQ(NameLine("bob", 9, 5, 7), "bob      (9:5:7)\r\n");
  EXPECT_EQ(NameLine("bob", 0, 0, 0), "bob      (0:0:0)\r\n");
  EXPECT_EQ(NameLine("", 23, 59, 59), "      (23:59:59)\r\n");
  EXPECT_EQ(TextLine("hi"), "hi\r\n");
}

}  // namespace
}  // namespace sg::community
