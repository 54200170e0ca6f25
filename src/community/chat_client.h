// The chat client: joins the chat server over UDP from its own local port, sends
// messages and keep-alives, and runs a receiver thread that greets the participants
// the server announces and hands every shown message to a sink.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/notifier.h"
#include "community/chat_wire.h"
#include "net/socket_server.h"

namespace sg::community {

struct ChatSettings {
  std::string server_host;  // empty: the chat is switched off
  int server_port = kChatServerPort;
  int local_port = kChatLocalPort;  // 0: any free port (tests)
};

// One received message, ready for the chat log.
struct ChatLine {
  std::string name;
  std::string text;
  std::string name_line;  // NameLine(name, arrival time)
  std::string text_line;  // text and CR LF
  bool own = false;       // the name equals the own chat name, byte for byte
};

enum class JoinResult { Joined, AlreadyTried, Disabled, BindFailed, SendFailed };

class ChatClient {
 public:
  // Runs on the receiver thread, once per shown message.
  using LineSink = std::function<void(const ChatLine&)>;

  ChatClient(ChatSettings settings, Notifier& notifier, LineSink sink);
  ~ChatClient();  // stops and joins the receiver
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  // The first call binds the local port, sends the join (padded; the server's token
  // answer is sent back by the receiver as a join with that token) and starts the receiver; a
  // failure shows "创建网络失败！" or "聊天服务器连接失败！" and is not retried. Later
  // calls do nothing. A switched-off chat says nothing.
  JoinResult JoinOnce();
  // Sends "\xFE" own name "|" text. The own name is made on the first send: this
  // computer's host name and the milliseconds since the system started (there is no
  // instant-messaging account to ask on this platform). Returns the datagram sent.
  std::string SendMessage(const std::string& text);
  void SendKeepAlive();
  void SendLeave();  // nothing when the socket was never made

  std::string OwnName() const;
  void SetOwnName(std::string name);  // a name given beforehand is kept
  int LocalPort() const;              // the bound port, 0 before the join
  // The bound address: "127.0.0.1" for a chat server on this computer, "0.0.0.0" (every
  // interface) for one elsewhere; empty before the join.
  std::string LocalAddress() const;
  bool Joined() const { return receiver_.joinable(); }

  // The name made on the first send.
  static std::string MakeOwnName();

 private:
  void Receive();
  void Handle(const std::string& bytes, const std::string& from, int port);
  void Greet(const Endpoint& to);
  bool SendToServer(char type, const std::string& body);

  ChatSettings settings_;
  Notifier& notifier_;
  LineSink sink_;
  SocketServer socket_;
  std::string server_dotted_;  // the server's address as datagrams from it carry it
  bool tried_ = false;
  bool bound_ = false;
  mutable std::mutex name_mutex_;
  std::string own_name_;
  std::atomic<bool> stop_{false};
  std::thread receiver_;
  // When each announced participant was greeted last (receiver thread only).
  std::map<std::string, std::chrono::steady_clock::time_point> greeted_;
  std::chrono::steady_clock::time_point join_sent_;  // set before the receiver starts
  bool heard_from_server_ = false;                   // receiver thread only
  bool bare_join_sent_ = false;                      // receiver thread only
};

}  // namespace sg::community
