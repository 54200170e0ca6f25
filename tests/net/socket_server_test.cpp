/*
 * Exercises SocketServer over loopback: binding, listening and accepting; Receive and Send with
 * their timeouts and peer-close results; SendFile over a byte range; connect failures and the
 * error numbers they leave; closing a listener from another thread; datagrams; polls; and
 * WsaErrorFromErrno. The SocketPair fixture builds a listener, a connected client and the accepted
 * server end before each of its tests, so those tests start with an established connection.
 * TearDown closes the server end, and the other objects are left to their destructors.
 */
#include "net/socket_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace sg {
namespace {

using Clock = std::chrono::steady_clock;

// A listener on 127.0.0.1 with a free port, plus one connected pair.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.Create());
    ASSERT_TRUE(listener.Bind(0, "127.0.0.1", true));
    ASSERT_TRUE(listener.Listen());
    std::string address;
    // The port the system chose is read back here, and the client connects to it.
    ASSERT_TRUE(listener.LocalAddress(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    // Accept runs after Connect has already completed. The pending connection waits in the listen
    // backlog, so one thread is enough.
    ASSERT_TRUE(listener.Accept(server));
  }
  void TearDown() override { server.Close(); }

  SocketServer listener, client, server;
  int port = 0;
};

TEST(SocketServerTest, BindRefusesAnAddressThatIsNotDotted) {
  SocketServer s;
  ASSERT_TRUE(s.Create());
  // A host name is refused rather than resolved. LastError holds the number that WsaErrorFromErrno
  // gives for EINVAL, and the port read back stays 0, which shows that no bind took place.
  EXPECT_FALSE(s.Bind(0, "localhost", true));
  EXPECT_EQ(s.LastError(), 10022);
  std::string address;
  int port = -1;
  ASSERT_TRUE(s.LocalAddress(address, port));
  EXPECT_EQ(port, 0) << "the socket must stay unbound";
}

TEST(SocketServerTest, HandlesOfFreshAndClosedObjects) {
  SocketServer s;
  EXPECT_EQ(s.Handle(), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_FALSE(s.PollReadable());
  ASSERT_TRUE(s.Create());
  EXPECT_TRUE(s.Created());
  // Clone shares the descriptor number rather than giving a new one, so once s closes it, c holds
  // a number that is no longer open.
  SocketServer c = s.Clone();
  EXPECT_EQ(c.Handle(), s.Handle());
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.Handle(), 0);
  c.Attach(0, true);  // c would close the number again otherwise; it is created too
}

TEST_F(SocketPair, ReceiveReportsDataTimeOutAndPeerClose) {
  EXPECT_EQ(client.Send("hello"), 5);
  std::string got;
  ASSERT_TRUE(server.Receive(got, 5));
  EXPECT_EQ(got, "hello");

  auto t0 = Clock::now();
  // With a 1-second timeout, Receive on a silent connection returns false and leaves the string
  // empty. The 900 ms lower bound checks that it really waited.
  EXPECT_FALSE(server.Receive(got, 1)) << "an idle connection times out";
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(got.empty());

  client.Close();
  EXPECT_TRUE(server.Receive(got, 5));
  EXPECT_TRUE(got.empty()) << "peer close: true with an empty array";
}

// Each Receive returns some bytes but never more than 8191, so the 20000 bytes take at least three
// calls. Joining the pieces and comparing them checks that nothing was lost or reordered.
TEST_F(SocketPair, ReceiveTakesAtMost8191Bytes) {
  std::string big(20000, 'x');
  EXPECT_EQ(client.Send(big), 20000);
  std::string got, all;
  while (all.size() < big.size()) {
    ASSERT_TRUE(server.Receive(got, 5));
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size(), 8191u);
    all += got;
  }
  EXPECT_EQ(all, big);
}

TEST_F(SocketPair, SendOfNothingIsZero) { EXPECT_EQ(client.Send(""), 0); }

TEST_F(SocketPair, SendToAPeerThatStopsReadingTimesOut) {
  // 64 MiB cannot fit into the socket buffers of both ends.
  std::string big(64 << 20, 'y');
  auto t0 = Clock::now();
  // With the peer never reading, the buffers fill and a Send with a 1-second timeout returns -1.
  // The 30 s bound checks that the call did not block for good.
  EXPECT_EQ(client.Send(big, 1), -1);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
}

// A file goes out from the given range exactly; a peer that stops reading, or a file
// shorter than the range, ends the call with false and leaves the socket blocking.
TEST_F(SocketPair, SendFileSendsTheRangeAndGivesUpOnAPeerThatStopsReading) {
  // mkstemp fills in the XXXXXX in place. Unlinking at once leaves a nameless file that goes away
  // when its descriptor is closed.
  char name[] = "/tmp/sg-sendfile-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  ASSERT_EQ(::write(file, "0123456789", 10), 10);
  // Offset 2, length 5 of "0123456789" is "23456", which is what the server must receive.
  ASSERT_TRUE(client.SendFile(file, 2, 5));
  std::string got;
  ASSERT_TRUE(server.Receive(got, 5));
  EXPECT_EQ(got, "23456");
  EXPECT_FALSE(client.SendFile(file, 8, 5));  // two bytes are there, not five
  ASSERT_TRUE(server.Receive(got, 5));
  EXPECT_EQ(got, "89");
  EXPECT_EQ(::fcntl(client.Handle(), F_GETFL) & O_NONBLOCK, 0);

  ASSERT_EQ(::ftruncate(file, 64 << 20), 0);  // more than both socket buffers hold
  auto t0 = Clock::now();
  // With 1 as its last argument the call stops well within 30 s and reports ETIMEDOUT through
  // LastErrno.
  EXPECT_FALSE(client.SendFile(file, 0, 64 << 20, 1));
  EXPECT_EQ(client.LastErrno(), ETIMEDOUT);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
  ::close(file);
}

TEST_F(SocketPair, SendOnAResetConnectionIsZeroWithoutSignal) {
  // Linger turned on with a zero timeout makes the server's close send a reset rather than a
  // graceful end.
  linger l{1, 0};
  ASSERT_EQ(::setsockopt(server.Handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  server.Close();
  std::string got;
  EXPECT_TRUE(client.Receive(got, 5));  // the reset has arrived
  EXPECT_TRUE(got.empty());
  // On the reset connection Send returns 0 instead of -1, sets LastError, and does not raise a
  // signal that would kill the test process.
  EXPECT_EQ(client.Send("after reset"), 0);
  EXPECT_NE(client.LastError(), 0);
}

TEST_F(SocketPair, AcceptedConnectionSurvivesItsObject) {
  int handle;
  {
    SocketServer accepted;
    SocketServer c2;
    ASSERT_TRUE(c2.Create());
    ASSERT_TRUE(c2.Connect("127.0.0.1", port));
    ASSERT_TRUE(listener.Accept(accepted));
    // An accepted object reports Created() false. This is the state that keeps the descriptor open
    // after accepted goes out of scope, so the test closes it by hand.
    EXPECT_FALSE(accepted.Created());
    handle = accepted.Handle();
  }
  EXPECT_NE(::fcntl(handle, F_GETFD), -1) << "an attached handle is not closed by the destructor";
  ::close(handle);
}

TEST(SocketServerTest, ConnectToAClosedPortIsRefusedAtOnce) {
  SocketServer probe;
  ASSERT_TRUE(probe.Create());
  ASSERT_TRUE(probe.Bind(0, "127.0.0.1", true));
  std::string address;
  int port = 0;
  ASSERT_TRUE(probe.LocalAddress(address, port));
  probe.Close();  // bound, never listened: the port now refuses

  SocketServer s;
  ASSERT_TRUE(s.Create());
  auto t0 = Clock::now();
  EXPECT_FALSE(s.Connect("127.0.0.1", port));
  // 10061 is the number WsaErrorFromErrno gives for ECONNREFUSED, as WsaErrorTest checks below.
  EXPECT_EQ(s.LastError(), 10061);
  // The system's own errno and text travel beside the stock number.
  EXPECT_EQ(s.LastErrno(), ECONNREFUSED);
  EXPECT_EQ(s.LastSysError().code, ECONNREFUSED);
  EXPECT_EQ(s.LastSysError().text, "Connection refused");
  // Loopback refuses at once, so the call must fail without waiting for a timeout.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
}

TEST(SocketServerTest, ConnectToAnUnreachableAddressGivesUp) {
  SocketServer s;
  ASSERT_TRUE(s.Create());
  auto t0 = Clock::now();
  // The address is in the range kept for documentation. The connect must give up through its
  // timeout argument of 2, well within the 20 s bound.
  EXPECT_FALSE(s.Connect("192.0.2.1", 80, 2));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
}

TEST(SocketServerTest, ConnectToANameThatDoesNotResolve) {
  SocketServer s;
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Connect("no-such-host.invalid", 80, 2));
  // A name that does not resolve leaves the same error number as an address given in the wrong
  // form.
  EXPECT_EQ(s.LastError(), 10022);
}

TEST(SocketServerTest, CloseFromAnotherThreadEndsAcceptAndRefusesNewConnections) {
  SocketServer listener;
  ASSERT_TRUE(listener.Create());
  ASSERT_TRUE(listener.Bind(0, "127.0.0.1", true));
  ASSERT_TRUE(listener.Listen());
  std::string address;
  int port = 0;
  ASSERT_TRUE(listener.LocalAddress(address, port));
  // Accept runs on its own thread so that this thread can close the listener while Accept may be
  // blocked.
  auto accepted = std::async(std::launch::async, [&] {
    SocketServer c;
    return listener.Accept(c);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block (either order is correct)
  listener.Close();
  // Waiting at most 20 s turns a hang into a test failure instead of a stuck run.
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(accepted.get());
  SocketServer late;
  ASSERT_TRUE(late.Create());
  // After the close nothing listens on the port, so a new connect fails.
  EXPECT_FALSE(late.Connect("127.0.0.1", port));
}

TEST(SocketServerTest, DatagramsCarrySenderAddress) {
  SocketServer a, b;
  ASSERT_TRUE(a.Create(true));
  ASSERT_TRUE(b.Create(true));
  ASSERT_TRUE(a.Bind(0, "127.0.0.1", true));
  ASSERT_TRUE(b.Bind(0, "127.0.0.1", true));
  std::string addr_a, addr_b;
  int port_a = 0, port_b = 0;
  ASSERT_TRUE(a.LocalAddress(addr_a, port_a));
  ASSERT_TRUE(b.LocalAddress(addr_b, port_b));
  EXPECT_EQ(a.SendTo("ping", "127.0.0.1", port_b), 4);
  std::string from;
  int from_port = 0;
  EXPECT_EQ(b.ReceiveFrom(from, from_port, 5), "ping");
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(from_port, port_a);
  // With nothing queued, ReceiveFrom returns an empty string after its 1-second timeout and clears
  // both sender fields.
  EXPECT_EQ(b.ReceiveFrom(from, from_port, 1), "");
  EXPECT_EQ(from, "");
  EXPECT_EQ(from_port, 0);
  // SendTo an unresolvable name sends nothing and records the same error number as the bad bind
  // address above.
  EXPECT_EQ(a.SendTo("x", "no-such-host.invalid", port_b), 0);
  EXPECT_EQ(a.LastError(), 10022);
  EXPECT_TRUE(a.EnableBroadcast());
}

TEST_F(SocketPair, PollsAndPeerAddress) {
  // Before any data arrives, the server end is writable but not readable. After one byte,
  // WaitReadable returns true and the poll agrees.
  EXPECT_FALSE(server.PollReadable());
  EXPECT_TRUE(server.PollWritable());
  EXPECT_EQ(client.Send("z"), 1);
  EXPECT_TRUE(server.WaitReadable(5));
  EXPECT_TRUE(server.PollReadable());
  std::string address;
  int peer_port = 0;
  ASSERT_TRUE(server.PeerAddress(address, peer_port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_GT(peer_port, 0);
}

TEST(WsaErrorTest, MapsCommonErrors) {
  EXPECT_EQ(WsaErrorFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(WsaErrorFromErrno(EINVAL), 10022);
  EXPECT_EQ(WsaErrorFromErrno(EWOULDBLOCK), 10035);
  EXPECT_EQ(WsaErrorFromErrno(ECONNRESET), 10054);
  // Errno 0 maps to 0, so success carries no error number.
  EXPECT_EQ(WsaErrorFromErrno(0), 0);
}

}  // namespace
}  // namespace sg
