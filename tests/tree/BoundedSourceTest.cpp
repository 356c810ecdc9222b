// A source bounded in time: a call that hangs is given up at the bound, and
// so is every later call; calls that answer pass through unchanged.

#include "platform/tree/BoundedSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace tree;
using namespace std::chrono_literals;

// Answers at once, or, while Hang is set, only once Release is fulfilled.
class TSlowSource : public TSource {
public:
    TSlowSource(std::shared_future<void> Release, bool Hang)
        : Release(std::move(Release)), Hang(Hang) {}
    bool Look(TTree& Tree, std::string& Problem) override {
        Wait();
        Tree.Devices.resize(2);
        Problem = "looked";
        return true;
    }
    TResult SetLevel(const TLine& Line, std::uint32_t Level) override {
        Wait();
        return Line.Key == "ok" && Level == 7 ? TResult::Confirmed() : TResult::Refused("no");
    }
    TResult SetMute(const TLine&, bool) override { return TResult::Refused(); }
    TResult Choose(const TGroup&, const TLine&, bool) override { return TResult::Refused(); }

private:
    void Wait() {
        if (Hang)
            Release.wait();
    }
    std::shared_future<void> Release;
    bool Hang;
};

TEST(BoundedSourceTest, AnswersPassThrough) {
    std::promise<void> release;
    auto source = Bounded(std::make_unique<TSlowSource>(release.get_future().share(), false),
                          5000ms, "the cards");
    TTree tree;
    std::string problem;
    EXPECT_TRUE(source->Look(tree, problem));
    EXPECT_EQ(tree.Devices.size(), 2u);
    EXPECT_EQ(problem, "looked");
    TLine line;
    line.Key = "ok";
    EXPECT_TRUE(source->SetLevel(line, 7).Done);
    line.Key = "other";
    EXPECT_EQ(source->SetLevel(line, 7).Problem, "no");
}

TEST(BoundedSourceTest, AHangingCallIsGivenUpWithEveryLaterOne) {
    std::promise<void> release;
    auto source = Bounded(std::make_unique<TSlowSource>(release.get_future().share(), true), 100ms,
                          "the cards");
    TTree tree;
    std::string problem;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(source->Look(tree, problem));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(problem, "the cards did not answer within 100 ms");
    EXPECT_TRUE(tree.Devices.empty());
    // Given up: the next call waits for nothing.
    const TResult write = source->SetLevel(TLine{}, 7);
    EXPECT_FALSE(write.Done);
    EXPECT_EQ(write.Problem,
              "the cards did not answer within 100 ms; the change may still take effect");
    // The hanging call may end after the source is gone: it holds its own
    // share of it.
    source.reset();
    release.set_value();
}

} // namespace
