// The remote console's password worker: checks are answered later, from its own thread, and
// only a bounded number may wait.
#include "RConServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Torvane3D;

// The queue's capacity is not read from the worker: the loop submits up to 197 further checks and
// needs only one refusal, so the test passes for any bound below that, and it stops submitting at
// the first refusal.
TEST(PasswordCheckWorker, AnswersLaterAndBoundsTheQueue)
{
    CPasswordVerifier verifier;
    ASSERT_TRUE(verifier.Set("secret"));
    CPasswordCheckWorker worker;
    ASSERT_TRUE(worker.Submit(1, "secret", verifier));
    ASSERT_TRUE(worker.Submit(2, "wrong", verifier));
    bool bRefused = false;
    for (uint64_t i = 3; i < 200 && !bRefused; ++i)
        bRefused = !worker.Submit(i, "x", verifier);
    EXPECT_TRUE(bRefused);

    // Results are polled because the worker answers from its own thread; the 60-second deadline
    // ends the wait if no answer comes, and the indices checked below require answers in
    // submission order.
    std::deque<CPasswordCheckWorker::tResult> results;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (results.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (auto& result : worker.TakeResults())
            results.push_back(result);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[0].m_ullTicket, 1u);
    EXPECT_TRUE(results[0].m_bAccepted);
    EXPECT_EQ(results[1].m_ullTicket, 2u);
    EXPECT_FALSE(results[1].m_bAccepted);
}
