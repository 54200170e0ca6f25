#include "community/chat_client.h"

#include <unistd.h>

#include <ctime>

#include "base/text.h"
#include "community/datagram.h"

namespace sg::community {

namespace {

constexpr auto kGreetingInterval = std::chrono::minutes(1);
constexpr std::size_t kGreetedMemory = 4096;
// The receiver looks at its stop flag this often while it waits for a datagram.
constexpr int kReceiveSliceMs = 200;
constexpr auto kBareJoinAfter = std::chrono::seconds(3);

}  // namespace

ChatClient::ChatClient(ChatSettings settings, Notifier& notifier, LineSink sink)
    : settings_(std::move(settings)), notifier_(notifier), sink_(std::move(sink)) {}

ChatClient::~ChatClient() {
  stop_ = true;
  if (receiver_.joinable()) receiver_.join();
}

JoinResult ChatClient::JoinOnce() {
  if (tried_) return JoinResult::AlreadyTried;
  tried_ = true;
  if (settings_.server_host.empty()) return JoinResult::Disabled;
  server_dotted_ = ResolveToDotted(settings_.server_host);
  // The server's datagrams (and the participants' greetings) come in over the network
  // when the server is elsewhere, so the port is open on every interface then; a server
  // on this computer is reached over loopback, and nothing else can send to the port.
  const bool local_server = server_dotted_.rfind("127.", 0) == 0;
  if (!socket_.Create(true) || !socket_.Bind(settings_.local_port, "127.0.0.1", local_server)) {
    notifier_.Show(G("创建网络失败！"), {}, MsgIcon::None);
    return JoinResult::BindFailed;
  }
  bound_ = true;
  // The first join is padded so that the server's token answer is no larger than it.
  if (server_dotted_.empty() || !SendToServer(kJoin, PaddedJoin().substr(1))) {
    notifier_.Show(G("聊天服务器连接失败！"), {}, MsgIcon::None);
    return JoinResult::SendFailed;
  }
  join_sent_ = std::chrono::steady_clock::now();
  receiver_ = std::thread([this] { Receive(); });
  return JoinResult::Joined;
}

bool ChatClient::SendToServer(char type, const std::string& body) {
  if (!bound_ || server_dotted_.empty()) return false;
  std::string bytes(1, type);
  bytes += body;
  return socket_.SendTo(bytes, server_dotted_, settings_.server_port) == static_cast<int>(bytes.size());
}

std::string ChatClient::MakeOwnName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + std::to_string(MillisecondsSinceBoot());
}

std::string ChatClient::OwnName() const {
  std::lock_guard lock(name_mutex_);
  return own_name_;
}

void ChatClient::SetOwnName(std::string name) {
  std::lock_guard lock(name_mutex_);
  own_name_ = std::move(name);
}

int ChatClient::LocalPort() const {
  std::string address;
  int port = 0;
  if (!bound_ || !socket_.LocalAddress(address, port)) return 0;
  return port;
}

std::string ChatClient::LocalAddress() const {
  std::string address;
  int port = 0;
  if (!bound_ || !socket_.LocalAddress(address, port)) return {};
  return address;
}

std::string ChatClient::SendMessage(const std::string& text) {
  std::string name;
  {
    std::lock_guard lock(name_mutex_);
    if (own_name_.empty()) own_name_ = MakeOwnName();
    name = own_name_;
  }
  std::string datagram = MessageDatagram(name, text);
  if (bound_ && !server_dotted_.empty()) socket_.SendTo(datagram, server_dotted_, settings_.server_port);
  return datagram;
}

void ChatClient::SendKeepAlive() { SendToServer(kKeepAlive, {}); }

void ChatClient::SendLeave() { SendToServer(kLeave, {}); }

void ChatClient::Receive() {
  std::string bytes, from;
  int port = 0;
  while (!stop_) {
    ReceiveResult r = ReceiveDatagram(socket_, bytes, from, port, kReceiveSliceMs);
    if (r == ReceiveResult::Ok) Handle(bytes, from, port);
    // A server of an older release ignores a padded join; when it has said nothing for
    // a while, a bare join is sent once (a newer server answers it with a token too).
    if (!heard_from_server_ && !bare_join_sent_ && std::chrono::steady_clock::now() - join_sent_ > kBareJoinAfter) {
      bare_join_sent_ = true;
      SendToServer(kJoin, {});
    }
  }
}

void ChatClient::Handle(const std::string& bytes, const std::string& from, int port) {
  // Only the server speaks to us: lists, announcements and messages from anyone else
  // (a peer's "hello" included) are dropped, so nobody can steer our greetings.
  if (from != server_dotted_ || port != settings_.server_port) return;
  heard_from_server_ = true;
  ReceivedDatagram d = ParseDatagram(bytes);
  if (d.kind == ReceivedDatagram::Kind::JoinToken) {
    // The server asks us to prove our address: the join again, with its token.
    SendToServer(kJoin, d.token);
    return;
  }
  if (d.kind == ReceivedDatagram::Kind::Greet) {
    for (const Endpoint& e : d.greet) Greet(e);
    return;
  }
  if (d.kind != ReceivedDatagram::Kind::Message || !sink_) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  ChatLine line;
  line.own = d.name == OwnName();
  line.name_line = NameLine(d.name, local.tm_hour, local.tm_min, local.tm_sec);
  line.text_line = TextLine(d.text);
  line.name = std::move(d.name);
  line.text = std::move(d.text);
  sink_(line);
}

void ChatClient::Greet(const Endpoint& to) {
  auto now = std::chrono::steady_clock::now();
  std::string key = to.address + ":" + std::to_string(to.port);
  auto it = greeted_.find(key);
  if (it != greeted_.end() && now - it->second < kGreetingInterval) return;
  if (greeted_.size() >= kGreetedMemory) std::erase_if(greeted_, [&](const auto& kv) { return now - kv.second >= kGreetingInterval; });
  if (greeted_.size() >= kGreetedMemory) return;
  greeted_[key] = now;
  socket_.SendTo(kGreeting, to.address, to.port);
}

}  // namespace sg::community
