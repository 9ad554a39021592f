// ctest-labels: tsan
#include "mrvd/app/api_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "api_test_client.hpp"

namespace {

using namespace std::chrono_literals;
using mrvd::testing::error_reply;
using mrvd::testing::send_and_read;
using mrvd::testing::wire_reply;

// Serves connections one at a time with serve_api_connection and a router
// that answers 200 with the request's method and target.
class ServedConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = mrvd::listen_tcp(*mrvd::SocketAddress::parse("127.0.0.1:0"), 128);
    ASSERT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
    address_ = *listener_.local_address();
    ASSERT_TRUE(listener_.set_nonblocking(true).has_value());
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        auto c = listener_.accept();
        if (!c) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        if (!c->set_nonblocking(false)) continue;
        mrvd::serve_api_connection(std::move(*c), [this](const mrvd::ApiRequest& r) {
          routed_.fetch_add(1);
          return mrvd::ApiResponse{200,
                                   mrvd::JsonValue::object().set("method", r.method).set("target", r.target)};
        });
      }
    });
  }
  void TearDown() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  static std::string ok(std::string_view method, std::string_view target) {
    return wire_reply(
        200, mrvd::write_json(mrvd::JsonValue::object().set("method", method).set("target", target)));
  }

  mrvd::Socket listener_;
  mrvd::SocketAddress address_;
  std::atomic<bool> stop_{false};
  std::atomic<int> routed_{0};
  std::thread thread_;
};

TEST_F(ServedConnections, AnswersWithTheExactHeadAndBody) {
  EXPECT_EQ(send_and_read(address_, "GET /summary?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 40\r\nConnection: close\r\n\r\n"
            "{\"method\":\"GET\",\"target\":\"/summary?x=1\"}");
}

TEST_F(ServedConnections, AnswersHttp10WithAnHttp11StatusLineAndConnectionClose) {
  EXPECT_EQ(send_and_read(address_, "GET /pool HTTP/1.0\r\n\r\n"), ok("GET", "/pool"));
}

TEST_F(ServedConnections, JoinsAHeadSplitAcrossManySends) {
  auto s = mrvd::testing::connect_or_fail(address_);
  for (const std::string_view piece : {"GE", "T /devi", "ces HTTP/1.1\r", "\nHost: x\r\n", "\r", "\n"}) {
    ASSERT_TRUE(s.send_all(piece).has_value());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(mrvd::testing::read_until_closed(s), ok("GET", "/devices"));
}

TEST_F(ServedConnections, ServesAHeadWhoseSenderThenHalfCloses) {
  auto s = mrvd::testing::connect_or_fail(address_);
  ASSERT_TRUE(s.send_all("GET /summary HTTP/1.1\r\n\r\n").has_value());
  ASSERT_TRUE(s.shutdown_write().has_value());
  EXPECT_EQ(mrvd::testing::read_until_closed(s), ok("GET", "/summary"));
}

TEST_F(ServedConnections, RefusesAHalfCloseBeforeTheBlankLine) {
  auto s = mrvd::testing::connect_or_fail(address_);
  ASSERT_TRUE(s.send_all("GET /summary HTTP/1.1\r\nHost: x\r\n").has_value());
  ASSERT_TRUE(s.shutdown_write().has_value());
  EXPECT_EQ(mrvd::testing::read_until_closed(s), error_reply(400, "incomplete request"));
  EXPECT_EQ(routed_.load(), 0);
}

TEST_F(ServedConnections, RefusesFramingFaultsWithTheirOwnStatus) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"8192 bytes without a blank line", "GET / HTTP/1.1\r\nX: " + std::string(8192 - 19, 'a'),
       error_reply(431, "request too large")},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", error_reply(400, "bad request")},
      {"a body", "POST /pause HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       error_reply(413, "request bodies are not accepted")},
      {"chunked", "POST /pause HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       error_reply(413, "request bodies are not accepted")},
      {"invalid UTF-8 after the head", "GET / HTTP/1.1\r\n\r\n\x80", error_reply(400, "bad request")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_and_read(address_, c.bytes), c.want);
  }
  EXPECT_EQ(routed_.load(), 0);
}

TEST_F(ServedConnections, RefusalsCarryTheirExactStatusLines) {
  struct Case {
    const char* name;
    std::string bytes;
    bool half_close;
    std::string status_line;
  };
  const std::string near_limit = "GET / HTTP/1.1\r\nX: " + std::string(8191 - 19, 'a');
  const Case cases[] = {
      {"8191 bytes and a half-close", near_limit, true, "HTTP/1.1 400 Bad Request\r\n"},
      {"8192 bytes", near_limit + "a", false, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"bad version", "GET / HTTP/1.2\r\n\r\n", false, "HTTP/1.1 400 Bad Request\r\n"},
      {"a body", "GET / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", false, "HTTP/1.1 413 Content Too Large\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = mrvd::testing::connect_or_fail(address_);
    ASSERT_TRUE(s.send_all(c.bytes).has_value());
    if (c.half_close) {
      ASSERT_TRUE(s.shutdown_write().has_value());
    }
    EXPECT_TRUE(mrvd::testing::read_until_closed(s).starts_with(c.status_line));
  }
  EXPECT_EQ(routed_.load(), 0);
}

TEST_F(ServedConnections, ClosesAfterTheDrainThoughTheClientKeepsItsSideOpen) {
  auto first = mrvd::testing::connect_or_fail(address_);
  ASSERT_TRUE(first.send_all("GET /first HTTP/1.1\r\n\r\n").has_value());
  // The answer ends with the server's half-close; the client keeps its side open.
  EXPECT_EQ(mrvd::testing::read_until_closed(first, 10s), ok("GET", "/first"));
  const auto answered = std::chrono::steady_clock::now();
  // The next connection waits while the server drains the first one, and is
  // served once that drain gives up on it.
  EXPECT_EQ(send_and_read(address_, "GET /second HTTP/1.1\r\n\r\n"), ok("GET", "/second"));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 400ms);
}

TEST_F(ServedConnections, EndsTheDrainForAClientThatNeverStopsSending) {
  auto s = mrvd::testing::connect_or_fail(address_);
  ASSERT_TRUE(s.set_write_timeout(10s).has_value());
  ASSERT_TRUE(s.send_all("GET /flood HTTP/1.1\r\n\r\n").has_value());
  // Sending goes on until the server has closed the connection; a drain
  // without bounds would keep taking the bytes.
  const std::string chunk(4096, 'y');
  std::expected<void, mrvd::SocketError> sent;
  const auto started = std::chrono::steady_clock::now();
  while (sent && std::chrono::steady_clock::now() - started < 20s) sent = s.send_all(chunk);
  ASSERT_FALSE(sent.has_value()) << "the server still reads after 20 s";
  EXPECT_TRUE(sent.error().code == EPIPE || sent.error().code == ECONNRESET) << sent.error().message();
}

TEST_F(ServedConnections, AcceptsABlankLinePastTheLimitInTheReadThatCrossesIt) {
  // 7,800 bytes are read first; the next read brings the buffer to 8,504 with
  // the blank line at its end, so the terminator is seen before the limit.
  const std::string filler(7800 - 20, 'a');
  const std::string first = "GET /x HTTP/1.1\r\nX: " + filler;
  const std::string second = std::string(700, 'b') + "\r\n\r\n";
  ASSERT_EQ(first.size(), 7800u);
  auto s = mrvd::testing::connect_or_fail(address_);
  ASSERT_TRUE(s.send_all(first).has_value());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(s.send_all(second).has_value());
  EXPECT_EQ(mrvd::testing::read_until_closed(s), ok("GET", "/x"));
}

TEST_F(ServedConnections, AClientThatLeavesBeforeTheAnswerDoesNotHurtTheServer) {
  for (int i = 0; i < 20; ++i) {
    auto s = mrvd::testing::connect_or_fail(address_);
    ASSERT_TRUE(s.send_all("GET /summary HTTP/1.1\r\n\r\n").has_value());
  }
  EXPECT_EQ(send_and_read(address_, "GET /after HTTP/1.1\r\n\r\n"), ok("GET", "/after"));
}

}  // namespace
