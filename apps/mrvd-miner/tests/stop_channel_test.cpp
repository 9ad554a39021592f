// ctest-labels: tsan
#include "mrvd/app/stop_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using mrvd::StopChannel;
using namespace std::chrono_literals;

TEST(StopChannel, MessagesTimeoutsAndDisconnection) {
  StopChannel channel;
  auto receiver = channel.take_receiver();
  {
    const StopChannel::Sender sender = channel.sender();
    EXPECT_EQ(receiver->receive_for(1ms), StopChannel::Received::Timeout);
    std::thread other([copy = sender] { EXPECT_TRUE(copy.send()); });
    EXPECT_EQ(receiver->receive_for(30s), StopChannel::Received::Message);
    other.join();
    EXPECT_EQ(receiver->receive_for(1ms), StopChannel::Received::Timeout);
  }
  // No sender is left: the wait ends at once.
  EXPECT_EQ(receiver->receive_for(30s), StopChannel::Received::Disconnected);
}

TEST(StopChannel, SendingWithoutAReceiverFails) {
  StopChannel channel;
  const StopChannel::Sender sender = channel.sender();
  channel.take_receiver().reset();
  EXPECT_FALSE(sender.send());
}

}  // namespace
