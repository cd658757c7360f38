// Task semantics: the first step runs at once, waits resume in the frame's order, a task
// ends with its component, and a wait on a Completion ends when it completes or goes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/binder.hpp"
#include "platform/runtime.hpp"

namespace kivora::platform {
namespace {

// Both recorders, the renderer and the tests' own coroutines append here, and the tests read frame
// order from the order of entries. It is a global because lambdas without captures write to it,
// and it outlives each fixture, so SetUp empties it.
std::vector<std::string> journal;

class Recorder final : public Component {
 public:
  static constexpr const char* kTypeName = "Recorder";
  void Bind(Binder&) override {}
  void Update() override { journal.push_back("update"); }

  Task WaitNextFrame() {
    journal.push_back("next:start");
    co_await NextFrame();
    journal.push_back("next:resumed");
  }
  // The tag is taken by value so that it lives in the coroutine's frame; a reference to the
  // caller's temporary string would dangle once the wait suspends.
  Task WaitSeconds(double s, std::string tag) {
    co_await Seconds(s);
    journal.push_back(tag);
  }
  Task WaitEndOfFrame() {
    co_await EndOfFrame();
    journal.push_back("end-of-frame");
  }
  // The frame holds a reference, so the predicate sees a change made after the task started. The
  // bool must live as long as the predicate may still be asked.
  Task WaitFlag(const bool& flag) {
    co_await Until([&flag] { return flag; });
    journal.push_back("until");
  }
  // Nothing touches the completion after the wait, since a test may destroy it meanwhile;
  // "completed" is journaled in that case too.
  Task WaitCompletion(Completion& completion) {
    co_await completion;
    journal.push_back("completed");
  }
  // Counts before it waits, so starting the task gives 1 and each frame it resumes in adds one.
  Task Loop(int& counter) {
    for (;;) {
      ++counter;
      co_await NextFrame();
    }
  }
};

// Two objects with a Recorder each, hence two "update" entries per frame.
constexpr const char* kLayout = R"({"root":{"name":"Root","children":[
  {"name":"A","components":[{"type":"Recorder"}]},
  {"name":"B","components":[{"type":"Recorder"}]}]}})";

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal.clear();
    // Comes before the layout is loaded, because the layout names this type.
    registry.Register<Recorder>();
    runtime.LoadLayoutText(kLayout, "test.json");
    // Marks the drawing in the journal, so that waits resumed before it can be told from those
    // resumed after it.
    runtime.SetRenderer([] { journal.push_back("render"); });
    a = runtime.Resolve("A")->GetComponent<Recorder>();
    b = runtime.Resolve("B")->GetComponent<Recorder>();
  }
  // Declared before the runtime that is built with it, so it is constructed first and destroyed
  // last.
  ComponentRegistry registry;
  Runtime runtime{Services{}, registry};
  // Borrowed from the objects in the runtime: once a test destroys "A", this pointer must not be
  // used.
  Recorder* a = nullptr;
  Recorder* b = nullptr;
};

TEST_F(TaskTest, FirstStepRunsBeforeStartTaskReturns) {
  a->StartTask(a->WaitNextFrame());
  EXPECT_EQ(journal, std::vector<std::string>{"next:start"});
}

TEST_F(TaskTest, WaitsResumeInFrameOrder) {
  runtime.Frame(1.0 / 60);  // components start and update once
  bool flag = false;
  // Started in another order than the expected one, so the result shows the order of the kinds of
  // wait, not of the starts. The 0.01 s timer is due within the 0.0167 s frame.
  a->StartTask(a->WaitEndOfFrame());
  a->StartTask(a->WaitSeconds(0.01, "timer"));
  a->StartTask(a->WaitFlag(flag));
  a->StartTask(a->WaitNextFrame());
  flag = true;
  journal.clear();
  runtime.Frame(1.0 / 60);
  EXPECT_EQ(journal, (std::vector<std::string>{"update", "update", "next:resumed", "timer", "until", "render",
                                               "end-of-frame"}));
}

TEST_F(TaskTest, SecondsZeroAndNextFrameNeverResumeInTheFrameThatStartedThem) {
  a->StartTask(a->WaitSeconds(0, "zero"));
  // A frame of zero seconds still runs a task step, and a zero wait is due in it.
  runtime.Frame(0);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "zero"), 1);

  // A task started from inside the task step waits for the next frame too.
  journal.clear();
  int counter = 0;
  // No captures: the closure is a temporary gone after this statement, while the parameters are
  // kept in the coroutine's frame. Tests here that pass a lambda coroutine rely on this.
  a->StartTask([](Recorder* self, int& c) -> Task {
    co_await NextFrame();
    self->StartTask(self->Loop(c));
  }(a, counter));
  runtime.Frame(0);
  // Loop's first step ran inside StartTask and counted 1; had its wait been served in the same
  // task step, this would be 2.
  EXPECT_EQ(counter, 1);
  runtime.Frame(0);
  EXPECT_EQ(counter, 2);
}

TEST_F(TaskTest, TimersResumeOnceTheirDeadlineIsReachedInDeadlineOrder) {
  // The later deadline is started first, so start order cannot explain why "early" resumes alone.
  b->StartTask(b->WaitSeconds(0.16, "late"));
  a->StartTask(a->WaitSeconds(0.1, "early"));
  for (int i = 0; i < 9; ++i) runtime.Frame(1.0 / 60);  // 0.15 s
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "early"), 1);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "late"), 0);
  journal.clear();
  // 0.15 + 0.01 puts this deadline at about 0.16, level with that of "late"; the wait started
  // first is expected first.
  a->StartTask(a->WaitSeconds(0.01, "same-frame"));
  runtime.Frame(1.0 / 60);  // 0.1667 s: both deadlines passed, the earlier one first
  std::erase(journal, "update");
  std::erase(journal, "render");
  EXPECT_EQ(journal, (std::vector<std::string>{"late", "same-frame"}));
}

TEST_F(TaskTest, ThreeSecondsOfSixtyHertzFramesReachAThreeSecondDeadline) {
  // 179 frames make 2.983 s and 180 make 3 s. The sum of rounded sixtieths may land a hair off 3,
  // yet the 180th frame must count as reaching it.
  a->StartTask(a->WaitSeconds(3, "three"));
  for (int i = 0; i < 179; ++i) runtime.Frame(1.0 / 60);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "three"), 0);
  runtime.Frame(1.0 / 60);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "three"), 1);
}

TEST_F(TaskTest, DestroyingTheObjectEndsItsTasksAndTheirLocals) {
  // The loop never ends, so this destructor can run only when the coroutine's frame is destroyed.
  struct Probe {
    bool* destroyed;
    ~Probe() { *destroyed = true; }
  };
  bool destroyed = false;
  int counter = 0;
  a->StartTask([](int& c, bool& d) -> Task {
    Probe probe{&d};
    for (;;) {
      ++c;
      co_await NextFrame();
    }
  }(counter, destroyed));
  runtime.Frame(0);
  EXPECT_EQ(counter, 2);
  runtime.Destroy(runtime.Resolve("A"));
  // Checked before another frame runs: the object, the task and its locals go within Destroy, not
  // at the next step.
  EXPECT_EQ(runtime.Resolve("A"), nullptr);
  EXPECT_TRUE(destroyed);
  runtime.Frame(0);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(runtime.Tasks().Count(), 0u);
}

TEST_F(TaskTest, EndingAGroupEndsItsTasksAtOnceAndLeavesTheOwnersOthers) {
  struct Probe {
    bool* destroyed;
    ~Probe() { *destroyed = true; }
  };
  int grouped = 0, other = 0;
  bool destroyed = false;
  // Its address identifies the group; the value is never read here.
  int group = 0;
  a->StartTask(
      [](int& c, bool& d) -> Task {
        Probe probe{&d};
        for (;;) {
          ++c;
          co_await NextFrame();
        }
      }(grouped, destroyed),
      &group);
  a->StartTask(a->Loop(other));
  runtime.Frame(0);
  a->EndTasks(&group);
  EXPECT_TRUE(destroyed);
  runtime.Frame(0);
  // One count from the start and one from the first frame; the ungrouped loop also gets the second
  // frame, hence 3.
  EXPECT_EQ(grouped, 2);
  EXPECT_EQ(other, 3);

  // Ended from inside a running task, the group's frames go once that task has stepped.
  destroyed = false;
  a->StartTask(
      [](int& c, bool& d) -> Task {
        Probe probe{&d};
        for (;;) {
          ++c;
          co_await NextFrame();
        }
      }(grouped, destroyed),
      &group);
  // Started without the group, so it does not end itself.
  a->StartTask([](Recorder* self, const void* g) -> Task {
    co_await NextFrame();
    self->EndTasks(g);
  }(a, &group));
  runtime.Frame(0);
  EXPECT_TRUE(destroyed);
  // Read after the frame, so the test does not depend on whether the loop stepped before the task
  // that ended it.
  const int ended = grouped;
  runtime.Frame(0);
  EXPECT_EQ(grouped, ended);
  // What remains is the ungrouped Loop; the task that ended the group has finished.
  EXPECT_EQ(runtime.Tasks().Count(), 1u);
}

TEST_F(TaskTest, ATaskMayDestroyItsOwnObject) {
  Runtime* rt = &runtime;
  // Destroys its owner while running, so its own frame must last until this step is over. A second
  // frame then shows it is not resumed again.
  a->StartTask([](Runtime* r) -> Task {
    co_await NextFrame();
    r->Destroy(r->Resolve("A"));
    journal.push_back("after-destroy");
  }(rt));
  runtime.Frame(0);
  runtime.Frame(0);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "after-destroy"), 1);
  EXPECT_EQ(runtime.Tasks().Count(), 0u);
}

TEST_F(TaskTest, ACompletedWaitResumesInTheNextTaskStepAfterTheOtherWaitsAndNeverInsideComplete) {
  runtime.Frame(1.0 / 60);
  Completion completion;
  bool flag = true;
  a->StartTask(a->WaitCompletion(completion));
  a->StartTask(a->WaitFlag(flag));
  a->StartTask(a->WaitNextFrame());
  // Finishes the other two waits, leaving the completion as the only one AnyUntilPending can
  // report.
  runtime.Frame(1.0 / 60);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "completed"), 0);
  EXPECT_TRUE(runtime.Tasks().AnyUntilPending());

  journal.clear();
  completion.Complete();
  EXPECT_TRUE(journal.empty());
  // Done but not resumed yet: still a task waiting, for whoever waits for the app to settle.
  EXPECT_TRUE(runtime.Tasks().AnyUntilPending());
  runtime.Frame(1.0 / 60);
  EXPECT_EQ(journal, (std::vector<std::string>{"update", "update", "completed", "render"}));
  EXPECT_FALSE(runtime.Tasks().AnyUntilPending());
}

// What may happen to a Completion and to the task that waits on it, in either order. Under the
// sanitizer build a pointer left dangling on either side is a use after free.
TEST_F(TaskTest, AWaitOnACompletionEndsWithItAndNeverOutlivesEitherSide) {
  // CompleteFirst is applied before the task starts, and the loop over the steps passes it by.
  enum class Step { CompleteFirst, Complete, DestroyCompletion, CancelTask };
  const struct {
    const char* name;
    std::vector<Step> steps;  // between the first frame and the next
    bool resumedAtStart;      // did not suspend at all
    bool resumedNextFrame;
  } cases[] = {
      {"done before the wait: no suspension", {Step::CompleteFirst}, true, false},
      {"completed while waited on", {Step::Complete}, false, true},
      {"completed twice", {Step::Complete, Step::Complete}, false, true},
      {"destroyed while waited on", {Step::DestroyCompletion}, false, true},
      {"task cancelled, then completed", {Step::CancelTask, Step::Complete}, false, false},
      {"task cancelled, then the completion destroyed",
       {Step::CancelTask, Step::DestroyCompletion},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    // On the heap so that a step can destroy it while the task still waits.
    auto completion = std::make_unique<Completion>();
    if (c.steps.front() == Step::CompleteFirst) completion->Complete();
    int group = 0;
    a->StartTask(a->WaitCompletion(*completion), &group);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "completed"), c.resumedAtStart ? 1 : 0);
    runtime.Frame(0);
    for (Step step : c.steps) {
      // The pointer is null after DestroyCompletion, so a new case must not put Complete behind
      // it.
      if (step == Step::Complete) completion->Complete();
      if (step == Step::DestroyCompletion) completion.reset();
      if (step == Step::CancelTask) a->EndTasks(&group);
    }
    runtime.Frame(0);
    // The extra frame would expose a second resumption, as when Complete was called twice.
    runtime.Frame(0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "completed"),
              c.resumedAtStart || c.resumedNextFrame ? 1 : 0);
    EXPECT_EQ(runtime.Tasks().Count(), 0u);
    EXPECT_FALSE(runtime.Tasks().AnyUntilPending());
  }
}

}  // namespace
}  // namespace kivora::platform
