#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace mrvd {

// A multi-producer, single-consumer queue of empty messages: one message
// means "stop". Senders are copyable; the receiver is the only consumer.
class StopChannel {
  struct State {
    std::mutex lock;
    std::condition_variable arrived;
    std::size_t messages = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state);
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // False when the receiving end is gone.
    bool send() const;

   private:
    std::shared_ptr<State> state_;
  };

  enum class Received { Message, Timeout, Disconnected };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();
    // Waits at most `timeout` for one message; Disconnected when no sender is left.
    [[nodiscard]] Received receive_for(std::chrono::milliseconds timeout);

   private:
    std::shared_ptr<State> state_;
  };

  StopChannel();
  [[nodiscard]] Sender sender() const { return Sender(state_); }
  [[nodiscard]] std::unique_ptr<Receiver> take_receiver() { return std::make_unique<Receiver>(state_); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mrvd
