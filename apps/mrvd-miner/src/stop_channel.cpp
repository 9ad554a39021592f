#include "mrvd/app/stop_channel.hpp"

namespace mrvd {

StopChannel::StopChannel() : state_(std::make_shared<State>()) {}

StopChannel::Sender::Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard<std::mutex> l(state_->lock);
  ++state_->senders;
}

StopChannel::Sender::Sender(const Sender& other) : Sender(other.state_) {}

StopChannel::Sender::~Sender() {
  std::lock_guard<std::mutex> l(state_->lock);
  --state_->senders;
  state_->arrived.notify_all();
}

bool StopChannel::Sender::send() const {
  std::lock_guard<std::mutex> l(state_->lock);
  if (!state_->receiver_alive) return false;
  ++state_->messages;
  state_->arrived.notify_all();
  return true;
}

StopChannel::Receiver::~Receiver() {
  std::lock_guard<std::mutex> l(state_->lock);
  state_->receiver_alive = false;
}

StopChannel::Received StopChannel::Receiver::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(state_->lock);
  state_->arrived.wait_for(l, timeout, [&] { return state_->messages > 0 || state_->senders == 0; });
  if (state_->messages > 0) {
    --state_->messages;
    return Received::Message;
  }
  return state_->senders == 0 ? Received::Disconnected : Received::Timeout;
}

}  // namespace mrvd
