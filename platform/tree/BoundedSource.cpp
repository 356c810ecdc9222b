/*
 * Wraps a source so that a call which hangs cannot hang its caller. Each look, completion or write
 * becomes a closure that holds copies of its arguments, and Within runs it on a new detached
 * thread while the caller waits for a future. Exchange serves the calls that fill a tree and Write
 * those that change a line, and both turn a missing answer into a problem text. The first timeout
 * sets GivenUp, after which no call reaches the wrapped source.
 */
#include "BoundedSource.h"

#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace tree {

namespace {

class TBoundedSource : public TSource {
public:
    TBoundedSource(std::unique_ptr<TSource> Source, std::chrono::milliseconds Bound,
                   std::string What)
        : Source(std::move(Source)), Bound(Bound), What(std::move(What)) {}

    bool Look(TTree& Tree, std::string& Problem) override {
        return Exchange(Tree, Problem, [](TSource& Source, TTree& Own, std::string& Why) {
            return Source.Look(Own, Why);
        });
    }
    bool LookWhole(TTree& Tree, std::string& Problem) override {
        return Exchange(Tree, Problem, [](TSource& Source, TTree& Own, std::string& Why) {
            return Source.LookWhole(Own, Why);
        });
    }
    bool Complete(TTree& Tree, std::string& Problem) override {
        return Exchange(Tree, Problem, [](TSource& Source, TTree& Own, std::string& Why) {
            return Source.Complete(Own, Why);
        });
    }
    // The line is captured by value because the thread may still read it after this method has
    // returned and the caller's line is gone.
    TResult SetLevel(const TLine& Line, std::uint32_t Level) override {
        return Write([Line, Level](TSource& Source) { return Source.SetLevel(Line, Level); });
    }
    TResult SetMute(const TLine& Line, bool Muted) override {
        return Write([Line, Muted](TSource& Source) { return Source.SetMute(Line, Muted); });
    }
    TResult Choose(const TGroup& Group, const TLine& Item, bool Chosen) override {
        return Write(
            [Group, Item, Chosen](TSource& Source) { return Source.Choose(Group, Item, Chosen); });
    }

private:
    // Runs Call(source) on a thread of its own. The thread owns a share of
    // the source and everything it works on, so that a thread given up can
    // go on (or hang) without touching what the run has freed.
    template <class TValue, class TCall> std::optional<TValue> Within(TCall Call) {
        // A call given up may still be running inside the source, so starting another would put
        // two threads in it at once.
        if (GivenUp)
            return std::nullopt;
        // The thread keeps its own share of the promise, so a late set_value still has somewhere
        // to write after the caller has left.
        auto promise = std::make_shared<std::promise<TValue>>();
        std::future<TValue> answer = promise->get_future();
        std::thread([promise, source = Source, Call]() mutable {
            promise->set_value(Call(*source));
        }).detach();
        if (answer.wait_for(Bound) != std::future_status::ready) {
            GivenUp = true;
            return std::nullopt;
        }
        return answer.get();
    }

    // The call works on a copy of the tree. After a timeout the caller's tree is unchanged and
    // only Problem is set; an answer in time is copied back whole, even when the call itself
    // returned false.
    template <class TCall> bool Exchange(TTree& Tree, std::string& Problem, TCall Call) {
        struct TOutcome {
            bool Done = false;
            TTree Tree;
            std::string Problem;
        };
        const auto outcome = Within<TOutcome>([Call, tree = Tree](TSource& Source) mutable {
            TOutcome result;
            result.Done = Call(Source, tree, result.Problem);
            result.Tree = std::move(tree);
            return result;
        });
        if (!outcome) {
            Problem = Silence();
            return false;
        }
        Tree = outcome->Tree;
        Problem = outcome->Problem;
        return outcome->Done;
    }

    template <class TCall> TResult Write(TCall Call) {
        const std::optional<TResult> result = Within<TResult>(Call);
        // A timeout does not stop the thread, so a refused write can still reach the sound system
        // later.
        return result ? *result
                      : TResult::Refused(Silence() + "; the change may still take effect");
    }

    std::string Silence() const {
        const long long ms = Bound.count();
        // Only whole seconds are given in seconds: 5000 gives "5 s", 1500 gives "1500 ms".
        return What + " did not answer within " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    }

    std::shared_ptr<TSource> Source;
    std::chrono::milliseconds Bound;
    std::string What;
    bool GivenUp = false;
};

} // namespace

std::unique_ptr<TSource> Bounded(std::unique_ptr<TSource> Source, std::chrono::milliseconds Bound,
                                 std::string What) {
    return std::make_unique<TBoundedSource>(std::move(Source), Bound, std::move(What));
}

} // namespace tree
