#include "ThreadSource.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace endpoint {

namespace {

// What the run and the thread share: the tasks for the thread, and the
// source, which only the thread touches.
struct TShared {
    std::mutex Mutex;
    std::condition_variable Wake;
    // An empty task ends the thread.
    std::deque<std::function<void()>> Tasks;
    std::unique_ptr<tree::TSource> Source;
};

// The thread: runs the tasks in order until the empty one, then destroys
// the source where it was made.
void Serve(std::shared_ptr<TShared> Shared, std::promise<void> Ended) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(Shared->Mutex);
            Shared->Wake.wait(lock, [&Shared] { return !Shared->Tasks.empty(); });
            task = std::move(Shared->Tasks.front());
            Shared->Tasks.pop_front();
        }
        if (!task)
            break;
        task();
    }
    Shared->Source.reset();
    Ended.set_value();
}

class TThreadSource : public tree::TSource {
public:
    TThreadSource(std::chrono::milliseconds Bound, std::string What)
        : Shared(std::make_shared<TShared>()), Bound(Bound), What(std::move(What)) {
        std::promise<void> ended;
        Ended = ended.get_future();
        Thread = std::thread(Serve, Shared, std::move(ended));
    }

    // The end of the run: the thread destroys the source and ends. A thread
    // that does not end within the bound (or that was given up) is left.
    ~TThreadSource() override {
        Post({});
        if (!GivenUp && Ended.wait_for(Bound) == std::future_status::ready)
            Thread.join();
        else
            Thread.detach();
    }

    TThreadSource(const TThreadSource&) = delete;
    TThreadSource& operator=(const TThreadSource&) = delete;

    // Makes the source and takes its first look. False, with Problem, when
    // either fails; true when the source serves or the thread was given up.
    bool Begin(TMakeSource Make, bool Whole, std::string& Problem) {
        struct TOutcome {
            bool Looked = false;
            tree::TTree Tree;
            std::string Problem;
        };
        const auto outcome = Within<TOutcome>([Make, Whole](TShared& Own) {
            TOutcome result;
            Own.Source = Make(result.Problem);
            if (Own.Source != nullptr)
                result.Looked = Whole ? Own.Source->LookWhole(result.Tree, result.Problem)
                                      : Own.Source->Look(result.Tree, result.Problem);
            return result;
        });
        if (!outcome)
            return true;
        if (!outcome->Looked) {
            Problem = outcome->Problem;
            return false;
        }
        FirstLook = outcome->Tree;
        return true;
    }

    bool Look(tree::TTree& Tree, std::string& Problem) override {
        if (TakeFirstLook(Tree))
            return true;
        return Exchange(Tree, Problem,
                        [](tree::TSource& Source, tree::TTree& Own, std::string& Why) {
                            return Source.Look(Own, Why);
                        });
    }
    bool LookWhole(tree::TTree& Tree, std::string& Problem) override {
        if (TakeFirstLook(Tree))
            return true;
        return Exchange(Tree, Problem,
                        [](tree::TSource& Source, tree::TTree& Own, std::string& Why) {
                            return Source.LookWhole(Own, Why);
                        });
    }
    bool Complete(tree::TTree& Tree, std::string& Problem) override {
        return Exchange(Tree, Problem,
                        [](tree::TSource& Source, tree::TTree& Own, std::string& Why) {
                            return Source.Complete(Own, Why);
                        });
    }
    tree::TResult SetLevel(const tree::TLine& Line, std::uint32_t Level) override {
        return Write([Line, Level](tree::TSource& Source) { return Source.SetLevel(Line, Level); });
    }
    tree::TResult SetMute(const tree::TLine& Line, bool Muted) override {
        return Write([Line, Muted](tree::TSource& Source) { return Source.SetMute(Line, Muted); });
    }
    tree::TResult Choose(const tree::TGroup& Group, const tree::TLine& Item, bool Chosen) override {
        return Write([Group, Item, Chosen](tree::TSource& Source) {
            return Source.Choose(Group, Item, Chosen);
        });
    }

    // Registered on the thread, which the platform's objects belong to; the
    // notices come on whatever thread the platform tells them.
    bool Follow(std::function<void(tree::TChange)> Notify) override {
        const std::optional<bool> followed = Within<bool>(
            [Notify = std::move(Notify)](TShared& Own) { return Own.Source->Follow(Notify); });
        return followed.value_or(false);
    }
    // The look taken at the start is not fresh any more.
    void Renew() override {
        FirstLook.reset();
        Within<bool>([](TShared& Own) {
            Own.Source->Renew();
            return true;
        });
    }

private:
    bool TakeFirstLook(tree::TTree& Tree) {
        if (!FirstLook)
            return false;
        Tree = std::move(*FirstLook);
        FirstLook.reset();
        return true;
    }

    void Post(std::function<void()> Task) {
        {
            std::lock_guard<std::mutex> lock(Shared->Mutex);
            Shared->Tasks.push_back(std::move(Task));
        }
        Shared->Wake.notify_one();
    }

    // Runs Call on the thread and waits for its answer within the bound;
    // none when it did not answer (or the thread was given up before). The
    // task holds what it answers into, so that a task given up can still
    // answer (or never) without touching what the run has freed.
    template <class TValue, class TCall> std::optional<TValue> Within(TCall Call) {
        MetSilence = false;
        if (GivenUp)
            return std::nullopt;
        auto promise = std::make_shared<std::promise<TValue>>();
        std::future<TValue> answer = promise->get_future();
        // The thread holds the shared state while it runs a task.
        Post([promise, Call, own = Shared.get()]() mutable { promise->set_value(Call(*own)); });
        if (answer.wait_for(Bound) != std::future_status::ready) {
            GivenUp = true;
            MetSilence = true;
            Unsaid = true;
            return std::nullopt;
        }
        return answer.get();
    }

    // A look or a completion: the thread works on a copy of the tree, which
    // comes back when it answers.
    template <class TCall> bool Exchange(tree::TTree& Tree, std::string& Problem, TCall Call) {
        struct TOutcome {
            bool Done = false;
            tree::TTree Tree;
            std::string Problem;
        };
        const auto outcome = Within<TOutcome>([Call, tree = Tree](TShared& Own) mutable {
            TOutcome result;
            result.Done = Call(*Own.Source, tree, result.Problem);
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

    template <class TCall> tree::TResult Write(TCall Call) {
        const std::optional<tree::TResult> result =
            Within<tree::TResult>([Call](TShared& Own) { return Call(*Own.Source); });
        if (result)
            return *result;
        // Only a write that was asked of the thread may still take effect.
        return tree::TResult::Refused(MetSilence ? Silence() + "; the change may still take effect"
                                                 : Silence());
    }

    // Why a call was given up, the first time; nothing for the calls after
    // it, so that the run says it once.
    std::string Silence() {
        if (!Unsaid)
            return {};
        Unsaid = false;
        const long long ms = Bound.count();
        return What + " did not answer within " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    }

    std::shared_ptr<TShared> Shared;
    std::chrono::milliseconds Bound;
    std::string What;
    std::thread Thread;
    std::future<void> Ended;
    bool GivenUp = false;
    // Whether the last call was the one the thread did not answer.
    bool MetSilence = false;
    // Whether the silence is still to be said.
    bool Unsaid = false;
    // The look taken at the start, for the run's first look.
    std::optional<tree::TTree> FirstLook;
};

} // namespace

TThreadStart StartOnOwnThread(TMakeSource Make, bool Whole, std::chrono::milliseconds Bound,
                              std::string What) {
    auto source = std::make_unique<TThreadSource>(Bound, std::move(What));
    TThreadStart start;
    if (source->Begin(std::move(Make), Whole, start.Problem))
        start.Source = std::move(source);
    return start;
}

} // namespace endpoint
