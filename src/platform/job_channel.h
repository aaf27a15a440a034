// One-message channels between a worker thread and the UI thread.
//
// A worker gets copies of its inputs and a JobSender, sends exactly one
// message and ends; the UI thread keeps the JobReceiver in an optional slot
// of the application state and polls it once per frame without blocking.
// An occupied slot means the job runs. A worker that ends without sending
// leaves its slot occupied for good: nothing can tell "not yet" from
// "never", so the job is not started twice.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm {

template <class T>
struct JobChannelState {
    std::mutex mutex;
    std::optional<T> message;
};

template <class T>
class JobSender {
  public:
    explicit JobSender(std::shared_ptr<JobChannelState<T>> state) : state_(std::move(state)) {}
    // Delivers the message; a second send replaces an unread first one.
    void send(T message) const {
        std::lock_guard lock(state_->mutex);
        state_->message = std::move(message);
    }

  private:
    std::shared_ptr<JobChannelState<T>> state_;
};

template <class T>
class JobReceiver {
  public:
    explicit JobReceiver(std::shared_ptr<JobChannelState<T>> state) : state_(std::move(state)) {}
    // The message when it has arrived; never blocks.
    std::optional<T> try_receive() const {
        std::lock_guard lock(state_->mutex);
        std::optional<T> message = std::move(state_->message);
        state_->message.reset();
        return message;
    }

  private:
    std::shared_ptr<JobChannelState<T>> state_;
};

template <class T>
std::pair<JobSender<T>, JobReceiver<T>> make_job_channel() {
    auto state = std::make_shared<JobChannelState<T>>();
    return {JobSender<T>(state), JobReceiver<T>(state)};
}

// A receiver slot of the application state.
template <class T>
using JobSlot = std::optional<JobReceiver<T>>;

// Polls a slot: with a message, empties the slot and returns the message;
// otherwise (empty slot, job still running, or a worker that ended without
// sending) leaves the slot as it is and returns none.
template <class T>
std::optional<T> poll_job_slot(JobSlot<T>& slot) {
    if (!slot) return std::nullopt;
    std::optional<T> message = slot->try_receive();
    if (message) slot.reset();
    return message;
}

}  // namespace qm
