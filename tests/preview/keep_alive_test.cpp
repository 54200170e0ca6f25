// Connections that carry more than one request: pipelined requests answered in order,
// heads that arrive in pieces, the idle close, what the client's Connection header
// decides, and large files sent from disk without being read into memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "preview/replies.h"
#include "preview_fixture.h"
#include "store/query_variant.h"

namespace sg::test {
namespace {

// One client connection, read reply by reply.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next reply, whole: its head and the Content-Length bytes after it. A reply
  // without a length is what comes until the server closes. Empty on a time-out.
  std::string Reply() {
    for (;;) {
      const std::size_t end = buffered_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::string head = buffered_.substr(0, end + 2);
        const std::size_t length = head.find("\r\nContent-Length: ");
        if (length != std::string::npos) {
          const std::size_t whole = end + 4 + std::stoull(head.substr(length + 18));
          if (buffered_.size() >= whole) {
            std::string reply = buffered_.substr(0, whole);
            buffered_.erase(0, whole);
            return reply;
          }
        }
      }
      if (!Fill()) {
        if (!closed_) return {};
        return std::exchange(buffered_, {});
      }
    }
  }
  // True when the server ends the connection within the time (nothing more arrives).
  bool ClosedWithin(std::chrono::seconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) Fill();
    return closed_ && buffered_.empty();
  }
  // Reads the head of a reply and then counts its body bytes away without keeping them.
  std::uint64_t DiscardBody(std::string& head) {
    while (buffered_.find("\r\n\r\n") == std::string::npos)
      if (!Fill()) return 0;
    const std::size_t end = buffered_.find("\r\n\r\n") + 4;
    head = buffered_.substr(0, end);
    std::uint64_t want = std::stoull(head.substr(head.find("Content-Length: ") + 16));
    std::uint64_t got = buffered_.size() - end;
    buffered_.clear();
    std::vector<char> buf(1 << 16);
    while (got < want) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) break;
      const ssize_t n = ::recv(fd_, buf.data(), std::min<std::uint64_t>(buf.size(), want - got), 0);
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    return got;
  }

 private:
  // One receive into the buffer; false on a time-out or when the server closed.
  bool Fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffered_;
};

// Resident memory of this process (the server runs in it), in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class KeepAliveTest : public PreviewFixture {};

TEST_F(KeepAliveTest, PipelinedRequestsInOneWriteAreAnsweredInOrder) {
  Put("a.css", "A");
  Put("b.html", "<p>B</p>");
  Put("index.html", "home");
  Start();
  Client c(server_->BoundPort());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Send(GetRequest("/a.css") + GetRequest("/b.html") + GetRequest("/missing.html")));
  EXPECT_EQ(c.Reply(), Ok("text/css", "A"));
  EXPECT_EQ(c.Reply(), Ok("text/html", "<p>B</p>"));
  EXPECT_EQ(c.Reply(), preview::NotDownloadedReply());  // a notice ends the connection
  EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(30)));

  // Later requests on a kept connection, then one whose reply has no length.
  Client d(server_->BoundPort());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d.Send(GetRequest(i % 2 ? "/b.html" : "/a.css")));
    EXPECT_EQ(d.Reply(), i % 2 ? Ok("text/html", "<p>B</p>") : Ok("text/css", "A")) << i;
  }
  ASSERT_TRUE(d.Send(GetRequest("/")));
  EXPECT_EQ(d.Reply(), Redirect(Base() + "index.html"));
  EXPECT_TRUE(d.ClosedWithin(std::chrono::seconds(30)));
}

TEST_F(KeepAliveTest, AHeadSplitOverSeveralWritesIsReadWhole) {
  Put("a.css", "A");
  Start();
  Client c(server_->BoundPort());
  // Blank lines before a request are skipped; the head's pieces come apart in time.
  for (std::string_view piece : {"\r\nGE", "T /a.css HT", "TP/1.1\r\nHost: 127.0.0.1\r", "\n", "\r\n"}) {
    ASSERT_TRUE(c.Send(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(c.Reply(), Ok("text/css", "A"));
  // The next head split inside its empty line, the one after it pipelined behind.
  ASSERT_TRUE(c.Send("GET /a.css HTTP/1.1\r\n\r"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(c.Send("\n" + GetRequest("/a.css")));
  EXPECT_EQ(c.Reply(), Ok("text/css", "A"));
  EXPECT_EQ(c.Reply(), Ok("text/css", "A"));
}

// The fixture's time-outs are two seconds: a kept connection with nothing more to ask,
// and one whose head never ends, are both closed by the server, without a reply.
TEST_F(KeepAliveTest, SilentConnectionsAreClosedAfterTheTimeOut) {
  Put("a.css", "A");
  Start();
  Client idle(server_->BoundPort());
  ASSERT_TRUE(idle.Send(GetRequest("/a.css")));
  EXPECT_EQ(idle.Reply(), Ok("text/css", "A"));
  Client unfinished(server_->BoundPort());
  ASSERT_TRUE(unfinished.Send("GET /a.css HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(30)));
  EXPECT_TRUE(unfinished.ClosedWithin(std::chrono::seconds(30)));
  // The server goes on serving.
  EXPECT_EQ(Get("/a.css").bytes, Ok("text/css", "A"));
}

TEST_F(KeepAliveTest, TheClientsConnectionHeaderDecidesWhetherTheConnectionStays) {
  Put("a.css", "A");
  Start();
  struct Case {
    std::string request;
    std::string reply;
    bool kept;
  } cases[] = {
      {"GET /a.css HTTP/1.1\r\nHost: x\r\n\r\n", Ok("text/css", "A"), true},
      {"GET /a.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", Ok("text/css", "A", false), false},
      {"GET /a.css HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", Ok("text/css", "A", false), false},
      {"GET /a.css HTTP/1.0\r\n\r\n", Ok("text/css", "A", false), false},
      {"GET /a.css HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", Ok("text/css", "A"), true},
      {"GET /a.css HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", Ok("text/css", "A"), true},
      // Bytes after the head, or a reply the client reads without its body, would be
      // taken for the next message: those connections end.
      {"HEAD /a.css HTTP/1.1\r\nHost: x\r\n\r\n", Ok("text/css", "A", false), false},
      {"POST /a.css HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1", Ok("text/css", "A", false), false},
      {"GET /a.css HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Ok("text/css", "A", false), false},
      {"GET /missing.css HTTP/1.1\r\n\r\n", preview::NotDownloadedReply(), false},
  };
  for (const auto& c : cases) {
    Client client(server_->BoundPort());
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_EQ(client.Reply(), c.reply) << c.request;
    if (c.kept) {
      ASSERT_TRUE(client.Send(GetRequest("/a.css")));
      EXPECT_EQ(client.Reply(), Ok("text/css", "A")) << c.request;
    } else {
      EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(30))) << c.request;
    }
  }
}

// Above the size that is read in, a file goes from the disk to the socket: its bytes
// exactly as stored, a base file of the copy without its dispatch lines.
TEST_F(KeepAliveTest, LargeFilesAreSentAsStored) {
  std::string page;
  for (int i = 0; page.size() < 300 * 1024; ++i) page += "<p>" + std::to_string(i) + "</p>\n";
  Put("big.html", page);
  Put("list.jsp", AspDispatchLine("id=1", "list.jsp_id=1") + page);  // a base file
  Start();
  Client c(server_->BoundPort());
  ASSERT_TRUE(c.Send(GetRequest("/big.html") + GetRequest("/list.jsp")));
  for (const char* name : {"big.html", "list.jsp"}) {
    const std::string reply = c.Reply();
    EXPECT_TRUE(reply == Ok("text/html", page)) << name << ": " << reply.substr(0, 200);
  }
}

// A 1 GiB file (sparse: no disk space used) is served while this process's resident
// memory stays about where it was; the connection carries on after it.
TEST_F(KeepAliveTest, AGibibyteFileIsServedWithFlatMemory) {
  constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  {
    const int fd = ::open((folder_ + "/huge.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ::close(fd);
  }
  Put("a.css", "A");
  Start();
  Client c(server_->BoundPort());
  ASSERT_TRUE(c.Send(GetRequest("/huge.bin")));
  const long before = ResidentKiB();
  std::string head;
  EXPECT_EQ(c.DiscardBody(head), kSize);
  const long after = ResidentKiB();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 1073741824\r\n"), std::string::npos) << head;
  EXPECT_LT(after - before, 64 * 1024) << "KiB resident before " << before << ", after " << after;
  ASSERT_TRUE(c.Send(GetRequest("/a.css")));
  EXPECT_EQ(c.Reply(), Ok("text/css", "A"));
}

}  // namespace
}  // namespace sg::test
