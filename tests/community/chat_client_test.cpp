// The chat client against scripted UDP peers on loopback: one plays the chat server,
// others play participants and strangers.
#include "community/chat_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "community/datagram.h"

namespace sg::community {
namespace {

// A UDP socket on 127.0.0.1 with a port of its own.
class Peer {
 public:
  Peer() {
    EXPECT_TRUE(socket_.Create(true));
    EXPECT_TRUE(socket_.Bind(0, "127.0.0.1", true));
    std::string address;
    socket_.LocalAddress(address, port_);
  }
  int Port() const { return port_; }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  void SendTo(int port, const std::string& bytes) { socket_.SendTo(bytes, "127.0.0.1", port); }
  // The next datagram, or "<none>" after timeout_ms; from_port gets its sender's port.
  std::string Next(int timeout_ms = 5000, int* from_port = nullptr) {
    std::string bytes, address;
    int port = 0;
    if (ReceiveDatagram(socket_, bytes, address, port, timeout_ms) != ReceiveResult::Ok) return "<none>";
    if (from_port) *from_port = port;
    return bytes;
  }

 private:
  SocketServer socket_;
  int port_ = 0;
};

class ChatClientTest : public testing::Test {
 protected:
  ChatClientTest() : client(Settings(), notifier, [this](const ChatLine& line) { Record(line); }) {}
  ChatSettings Settings() {
    ChatSettings s;
    s.server_host = "127.0.0.1";
    s.server_port = server.Port();
    s.local_port = 0;
    return s;
  }
  void Record(const ChatLine& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    changed.notify_all();
  }
  std::vector<ChatLine> WaitForLines(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= n; });
    return lines;
  }
  void Join() {
    ASSERT_EQ(client.JoinOnce(), JoinResult::Joined);
    int from = 0;
    // A padded join; the server's token comes back in a join, and that is all.
    ASSERT_EQ(server.Next(5000, &from), PaddedJoin());
    ASSERT_EQ(from, client.LocalPort());
    const std::string token = "0123456789abcdef";
    server.SendTo(from, "\x04" + token);
    ASSERT_EQ(server.Next(5000), "\x01" + token);
    // The server is on this computer: the chat port takes nothing from the network.
    EXPECT_EQ(client.LocalAddress(), "127.0.0.1");
  }

  Peer server;
  RecordingNotifier notifier;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ChatLine> lines;
  ChatClient client;
};

TEST_F(ChatClientTest, JoinsOnceFromItsLocalPortAndSendsWhatTheUserTyped) {
  Join();
  EXPECT_EQ(client.JoinOnce(), JoinResult::AlreadyTried);
  EXPECT_EQ(server.Next(200), "<none>");

  std::string sent = client.SendMessage("hi");
  const std::string name = client.OwnName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(sent, "\xFE" + name + "|hi");
  EXPECT_EQ(server.Next(), sent);
  EXPECT_EQ(client.SendMessage(""), "\xFE" + name + "|");  // empty input still sends
  EXPECT_EQ(server.Next(), "\xFE" + name + "|");
  EXPECT_EQ(client.SendMessage("a|b"), "\xFE" + name + "|a|b");
  EXPECT_EQ(server.Next(), "\xFE" + name + "|a|b");
  EXPECT_EQ(client.OwnName(), name);  // made once

  client.SendKeepAlive();
  EXPECT_EQ(server.Next(), "\x03");
  client.SendLeave();
  EXPECT_EQ(server.Next(), "\x02");
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(ChatClientTest, OwnNameIsTheHostNameAndMillisecondsSinceBoot) {
  std::string name = ChatClient::MakeOwnName();
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  ASSERT_TRUE(name.starts_with(host)) << name;
  std::string digits = name.substr(std::string(host).size());
  EXPECT_TRUE(std::regex_match(digits, std::regex("[0-9]+"))) << name;
}

TEST_F(ChatClientTest, ShowsServerMessagesGreenForItselfBlueForOthers) {
  client.SetOwnName("me");
  Join();
  const int port = client.LocalPort();
  server.SendTo(port, "\xFEother|hello");
  server.SendTo(port, "\xFEme|mine");
  server.SendTo(port, "\xFEx|a|b");  // three parts: not shown
  server.SendTo(port, std::string(kDatagramBuffer + 10, 'a'));  // longer than the buffer: dropped
  server.SendTo(port, "\xFEother|last");
  std::vector<ChatLine> got = WaitForLines(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "other");
  EXPECT_EQ(got[0].text_line, "hello\r\n");
  EXPECT_FALSE(got[0].own);
  EXPECT_TRUE(std::regex_match(got[0].name_line, std::regex("other      \\([0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}\\)\r\n")))
      << got[0].name_line;
  EXPECT_EQ(got[1].name, "me");
  EXPECT_TRUE(got[1].own);
  EXPECT_EQ(got[2].text, "last");
}

TEST_F(ChatClientTest, GreetsOnlyWhomTheServerAnnouncesOncePerMinute) {
  Join();
  const int port = client.LocalPort();
  Peer a, b, c, stranger;
  // A stranger's list and message are ignored: no greeting, no line.
  stranger.SendTo(port, "\xFF" + c.Endpoint());
  stranger.SendTo(port, "\xFEspoof|text");
  server.SendTo(port, "\xFF" + a.Endpoint() + "\r\n\r\nbad\r\n" + b.Endpoint());
  EXPECT_EQ(a.Next(), "hello");
  EXPECT_EQ(b.Next(), "hello");
  // A second announcement of a within the minute sends nothing; c's announcement,
  // sent after it, arrives, so by then a's would have come too.
  server.SendTo(port, "\x01" + a.Endpoint());
  server.SendTo(port, "\x01" + c.Endpoint());
  EXPECT_EQ(c.Next(), "hello");
  EXPECT_EQ(a.Next(100), "<none>");
  EXPECT_EQ(c.Next(100), "<none>");  // nothing from the stranger's list either
  EXPECT_TRUE(lines.empty());
}

TEST_F(ChatClientTest, AServerThatIgnoresThePaddedJoinGetsABareOneOnce) {
  ASSERT_EQ(client.JoinOnce(), JoinResult::Joined);
  EXPECT_EQ(server.Next(), PaddedJoin());
  // An older server answers nothing to a join with a body; after a few seconds of
  // silence the client sends the join as it used to, once.
  EXPECT_EQ(server.Next(6000), "\x01");
  EXPECT_EQ(server.Next(4000), "<none>");
  // A token from anyone but the server is not answered.
  Peer stranger;
  stranger.SendTo(client.LocalPort(), "\x04" "0123456789abcdef");
  EXPECT_EQ(server.Next(300), "<none>");
  EXPECT_EQ(stranger.Next(300), "<none>");
}

TEST(ChatClientFailures, BindAndJoinFailuresShowTheirMessagesOnce) {
  Peer taken;
  RecordingNotifier notifier;
  {
    // The local port is held by a socket that does not share it.
    int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
    ChatClient client({"127.0.0.1", taken.Port(), ntohs(sa.sin_port)}, notifier, {});
    EXPECT_EQ(client.JoinOnce(), JoinResult::BindFailed);
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{G("创建网络失败！")});
    EXPECT_EQ(taken.Next(100), "<none>");  // no join went out
    client.SendLeave();                     // the socket was never made: nothing happens
    ::close(holder);
  }
  {
    RecordingNotifier n;
    ChatClient client({"127.0.0.1", 0, 0}, n, {});  // port 0 cannot be sent to
    EXPECT_EQ(client.JoinOnce(), JoinResult::SendFailed);
    EXPECT_EQ(n.Texts(), std::vector<std::string>{G("聊天服务器连接失败！")});
    EXPECT_EQ(client.JoinOnce(), JoinResult::AlreadyTried);
    EXPECT_EQ(n.Texts().size(), 1u);
    client.SendKeepAlive();  // does nothing, and does not fail
  }
  {
    RecordingNotifier n;
    ChatClient client({"", 4161, 0}, n, {});
    EXPECT_EQ(client.JoinOnce(), JoinResult::Disabled);
    client.SendLeave();
    EXPECT_TRUE(n.Texts().empty());
  }
}

}  // namespace
}  // namespace sg::community
