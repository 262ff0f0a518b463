/*
 * Checks that a channel delivers messages in order, reports Empty while a sender lives and Closed
 * once the senders are gone and the queue is drained, and accepts a send after its receiver is
 * gone. One test does so across two threads.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

template <typename T, typename V>
bool holds(const V& value)
{
    return std::holds_alternative<T>(value);
}

TEST(Channel, TellsEmptyFromClosedAndKeepsOrder)
{
    auto [sender, receiver] = core::make_channel<int>();
    EXPECT_TRUE(holds<core::Empty>(receiver.try_receive()));
    sender.send(1);
    sender.send(2);
    {
        const auto copy = sender; // a second sending end keeps the channel open
        copy.send(3);
        // Moving hands over the sending end, so nothing is left open once moved and copy die with
        // this block.
        auto moved = std::move(sender);
        moved.send(4);
    }
    // Every sender is gone, but what they sent is still delivered, in order.
    for (int expected = 1; expected <= 4; ++expected) {
        auto message = receiver.try_receive();
        ASSERT_TRUE(holds<int>(message));
        EXPECT_EQ(std::get<int>(message), expected);
    }
    EXPECT_TRUE(holds<core::Closed>(receiver.try_receive()));
}

TEST(Channel, SendingToAGoneReceiverIsSilent)
{
    auto [sender, receiver] = core::make_channel<std::string>();
    { auto dropped = std::move(receiver); }
    sender.send("nobody listens");
    SUCCEED();
}

TEST(Channel, CarriesMessagesAcrossThreads)
{
    auto [sender, receiver] = core::make_channel<int>();
    // The sender must move into the worker: one kept here would hold the channel open, and the
    // loop below, which ends only on Closed, would spin forever.
    std::thread worker([tx = std::move(sender)] {
        for (int i = 0; i < 10000; ++i) tx.send(i);
    });
    std::vector<int> got;
    for (;;) {
        auto message = receiver.try_receive();
        if (holds<core::Closed>(message)) break;
        if (holds<int>(message)) got.push_back(std::get<int>(message));
        else std::this_thread::yield();
    }
    worker.join();
    ASSERT_EQ(got.size(), 10000u);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
}

} // namespace
