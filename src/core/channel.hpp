#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

// An unbounded channel from worker threads to the UI thread. Sending never blocks and
// never fails: a message for a receiver that is gone is dropped. Receiving never waits
// and tells "nothing yet" apart from "closed" (every sender gone and everything read).
namespace core {

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};

} // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender()
    {
        if (!state_) return;
        const std::lock_guard lock(state_->mutex);
        --state_->senders;
    }

    // Queues `message` for the receiver; drops it silently if the receiver is gone.
    void send(T message) const
    {
        if (!state_) return;
        const std::lock_guard lock(state_->mutex);
        if (state_->receiver_alive) state_->queue.push_back(std::move(message));
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state))
    {
        attach();
    }
    void attach()
    {
        if (!state_) return;
        const std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

struct Empty {};
struct Closed {};

template <typename T>
class Receiver {
public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        Receiver(std::move(other)).swap(*this);
        return *this;
    }
    ~Receiver()
    {
        if (!state_) return;
        const std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    // The next message, or Empty while senders remain, or Closed once they are all gone
    // and the queue is drained. Never waits.
    [[nodiscard]] std::variant<T, Empty, Closed> try_receive()
    {
        const std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty()) {
            T message = std::move(state_->queue.front());
            state_->queue.pop_front();
            return message;
        }
        if (state_->senders == 0) return Closed{};
        return Empty{};
    }

    // Every message waiting now, in order, taken under one lock.
    [[nodiscard]] std::deque<T> drain()
    {
        std::deque<T> taken;
        const std::lock_guard lock(state_->mutex);
        taken.swap(state_->queue);
        return taken;
    }

    // True once every sender is gone (messages may still be waiting).
    [[nodiscard]] bool senders_gone() const
    {
        const std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    void swap(Receiver& other) noexcept { std::swap(state_, other.state_); }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace core
