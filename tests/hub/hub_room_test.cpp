// A large room on loopback: every member proves its address with the join token, and a
// message then reaches every member, because what does not fit into the relay's send
// buffer at once waits for room instead of being dropped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "community/chat_wire.h"
#include "hub/hub.h"
#include "sandbox.h"

namespace sg::hub {
namespace {

using Clock = std::chrono::steady_clock;

// Many plain non-blocking UDP sockets on 127.0.0.1, each a member of the room.
class Members {
 public:
  explicit Members(std::size_t n, int hub_port) {
    hub_.sin_family = AF_INET;
    hub_.sin_port = htons(static_cast<std::uint16_t>(hub_port));
    hub_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (std::size_t i = 0; i < n; ++i) {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) break;
      fds_.push_back(fd);
    }
  }
  ~Members() {
    for (int fd : fds_) ::close(fd);
  }
  std::size_t Size() const { return fds_.size(); }
  void Send(std::size_t i, const std::string& bytes) {
    ::sendto(fds_[i], bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&hub_), sizeof hub_);
  }
  // Reads members [from, to) until `done` says each has what it waits for, or the time is up.
  // done(i, datagram) returns true when member i is satisfied.
  template <class Done>
  std::size_t ReadUntil(std::size_t from, std::size_t to, std::chrono::seconds budget, Done done) {
    std::vector<bool> ok(to - from, false);
    std::size_t satisfied = 0;
    const auto deadline = Clock::now() + budget;
    std::vector<pollfd> polls;
    char buffer[community::kDatagramBuffer];
    while (satisfied < ok.size() && Clock::now() < deadline) {
      polls.clear();
      for (std::size_t i = from; i < to; ++i) polls.push_back({fds_[i], POLLIN, 0});
      if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (std::size_t k = 0; k < polls.size(); ++k) {
        if (!(polls[k].revents & POLLIN)) continue;
        ssize_t n;
        while ((n = ::recv(polls[k].fd, buffer, sizeof buffer, 0)) >= 0) {
          if (!ok[k] && done(from + k, std::string(buffer, static_cast<std::size_t>(n)))) {
            ok[k] = true;
            ++satisfied;
          }
        }
      }
    }
    return satisfied;
  }
  void Drain() {
    char buffer[community::kDatagramBuffer];
    for (int fd : fds_)
      while (::recv(fd, buffer, sizeof buffer, 0) >= 0) {
      }
  }

 private:
  sockaddr_in hub_{};
  std::vector<int> fds_;
};

TEST(HubRoom, EveryMemberOfATwoThousandRoomReceivesAMessage) {
  // One descriptor per member: take what the hard limit allows.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const std::size_t wanted = std::min<std::size_t>(2000, limit.rlim_cur > 300 ? limit.rlim_cur - 200 : 100);
  if (wanted < 2000) std::printf("descriptor limit %llu: a room of %zu\n", static_cast<unsigned long long>(limit.rlim_cur), wanted);

  test::Sandbox box;
  HubOptions options;
  options.udp_port = 0;
  options.http_port = 0;
  options.db_path = box / "hub.sqlite";
  options.relay.datagrams_per_second = 1e9;  // every member shares 127.0.0.1
  options.relay.datagram_burst = 1e9;
  Hub hub(options);
  ASSERT_TRUE(hub.Start()) << hub.Error();
  Members room(wanted, hub.UdpPort());
  const std::size_t n = room.Size();
  ASSERT_EQ(n, wanted);

  // Joins in groups (the hub's receive buffer holds a few hundred): a padded join, the
  // token back, then the join with the token and its participant list.
  std::vector<std::string> tokens(n);
  constexpr std::size_t kGroup = 100;
  for (std::size_t from = 0; from < n; from += kGroup) {
    const std::size_t to = std::min(n, from + kGroup);
    for (std::size_t i = from; i < to; ++i) room.Send(i, community::PaddedJoin());
    ASSERT_EQ(room.ReadUntil(from, to, std::chrono::seconds(20),
                             [&](std::size_t i, const std::string& d) {
                               community::ReceivedDatagram r = community::ParseDatagram(d);
                               if (r.kind != community::ReceivedDatagram::Kind::JoinToken) return false;
                               tokens[i] = r.token;
                               return true;
                             }),
              to - from);
    for (std::size_t i = from; i < to; ++i) room.Send(i, "\x01" + tokens[i]);
    ASSERT_EQ(room.ReadUntil(from, to, std::chrono::seconds(60),
                             [](std::size_t, const std::string& d) { return !d.empty() && d[0] == '\xFF'; }),
              to - from);
  }
  // The count is updated once the last join's announcements are out.
  for (int i = 0; i < 500 && hub.Participants() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(hub.Participants(), n);
  room.Drain();  // the announcements of later joins

  const std::size_t dropped_before = hub.DroppedDatagrams();
  // As long a message as the relay takes: 2,000 copies are far more than a send buffer holds.
  const std::string message = "\xFE" "member0|" + std::string(options.relay.max_message - 9, 'm');
  room.Send(0, message);
  std::size_t received =
      room.ReadUntil(0, n, std::chrono::seconds(60), [&](std::size_t, const std::string& d) { return d == message; });
  std::printf("room of %zu: %zu received the message, %zu datagrams dropped by the hub\n", n, received,
              hub.DroppedDatagrams() - dropped_before);
  EXPECT_EQ(received, n);
}

}  // namespace
}  // namespace sg::hub
