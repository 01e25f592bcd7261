/*
 * Tests the queue of timed title actions and the copying of title settings. Actions are pushed
 * with a running time, and TakeDue moves into a caller's Batch those due at or before a buffer's
 * time, in time order; kNextBuffer counts as the buffer's own time, and equal times keep push
 * order. The queue refuses pushes beyond kCapacity until it is drained. TitleSettings takes
 * properties from one record and copies them, with its path, into another.
 */
#include "gst/title_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vordic::gst {
namespace {

// An action told apart by its seconds, queued for a running time.
struct Queued {
  std::uint64_t runningTime;
  // Stored in the action's seconds field, which is the only thing that tells the actions apart.
  double tag;
};

struct Ordering {
  const char* name;
  std::vector<Queued> queued;
  std::uint64_t bufferTime;
  std::vector<double> taken;  // tags, in the order they take effect
  // How many actions remain for a much later buffer.
  std::size_t left;
};

void PrintTo(const Ordering& o, std::ostream* os) { *os << o.name; }

class ActionOrdering : public ::testing::TestWithParam<Ordering> {};

TEST_P(ActionOrdering, TakesTheDueActionsInTimeOrder) {
  const Ordering& c = GetParam();
  CActionQueue queue;
  for (const Queued& q : c.queued) {
    TitleAction a;
    a.kind = TitleAction::Kind::Remove;
    a.runningTime = q.runningTime;
    a.seconds = q.tag;
    ASSERT_TRUE(queue.Push(a));
  }
  // One batch serves both TakeDue calls; only the first n entries belong to the call that returned
  // n.
  auto batch = std::make_unique<CActionQueue::Batch>();
  const std::size_t n = queue.TakeDue(c.bufferTime, *batch);
  std::vector<double> taken;
  for (std::size_t i = 0; i < n; ++i) taken.push_back((*batch)[i].seconds);
  EXPECT_EQ(taken, c.taken);
  // What was left stays, in queue order, for a buffer far later.
  const std::size_t rest = queue.TakeDue(~std::uint64_t{0} - 1, *batch);
  EXPECT_EQ(rest, c.left);
  EXPECT_TRUE(queue.empty());
}

// Running times are in nanoseconds.
constexpr std::uint64_t kSecond = 1000000000;

// For NextBufferCountsAsTheBufferTime at 12 s, the action at 3 s comes first, then the one at 12
// s, then the next-buffer one counted at 12 s, giving 3, 1, 2, while 20 s stays queued. A buffer
// with no time takes only next-buffer actions, not even one at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActionOrdering,
    ::testing::Values(
        Ordering{"NextBufferActionsInQueueOrder",
                 {{kNextBuffer, 1}, {kNextBuffer, 2}, {kNextBuffer, 3}},
                 5 * kSecond,
                 {1, 2, 3},
                 0},
        Ordering{"FutureActionsWait", {{10 * kSecond, 1}, {kNextBuffer, 2}}, 5 * kSecond, {2}, 1},
        Ordering{"ActionAtExactlyTheBufferTimeIsDue", {{5 * kSecond, 1}}, 5 * kSecond, {1}, 0},
        // A late start: both are due at once and run as if each came at its time.
        Ordering{"OverdueActionsRunInTimeOrder", {{10 * kSecond, 1}, {5 * kSecond, 2}}, 12 * kSecond, {2, 1}, 0},
        // An action for the next buffer counts as at the buffer's time, after
        // older ones due and before none that is later.
        Ordering{"NextBufferCountsAsTheBufferTime",
                 {{12 * kSecond, 1}, {kNextBuffer, 2}, {3 * kSecond, 3}, {20 * kSecond, 4}},
                 12 * kSecond,
                 {3, 1, 2},
                 1},
        Ordering{"EqualTimesKeepQueueOrder",
                 {{4 * kSecond, 1}, {4 * kSecond, 2}, {4 * kSecond, 3}},
                 4 * kSecond,
                 {1, 2, 3},
                 0},
        Ordering{"ABufferWithoutATimeTakesOnlyNextBufferActions", {{0, 1}, {kNextBuffer, 2}}, kNextBuffer, {2}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActionQueue, RefusesMoreThanItsCapacityAndTakesMoreOnceDrained) {
  CActionQueue queue;
  TitleAction a;
  a.runningTime = 100;
  for (std::size_t i = 0; i < CActionQueue::kCapacity; ++i) ASSERT_TRUE(queue.Push(a)) << i;
  EXPECT_FALSE(queue.Push(a));
  auto batch = std::make_unique<CActionQueue::Batch>();
  // Every action is at 100, so a buffer at 99 takes none and the full queue remains.
  EXPECT_EQ(queue.TakeDue(99, *batch), 0u);
  EXPECT_FALSE(queue.empty());
  EXPECT_EQ(queue.TakeDue(100, *batch), CActionQueue::kCapacity);
  EXPECT_TRUE(queue.Push(a));
  queue.Clear();
  EXPECT_TRUE(queue.empty());
  // After Clear, even a very late buffer takes nothing.
  EXPECT_EQ(queue.TakeDue(kNextBuffer - 1, *batch), 0u);
}

// program_file is 3 in the source yet -1 in the copy, so it is not among the fields that
// TakeProperties and CopyInto carry.
TEST(TitleSettings, CarryEveryFieldApplyTakesAndNoOther) {
  auto source = std::make_unique<CSessionRecord>();
  source->X_Offset = 11;
  source->Y_Offset = -4;
  source->maskColor = 0x12345678;
  source->corner = CornerTopRight;
  source->render = RenderColorMask;
  source->over_flow = OverflowScale;
  source->auto_center = 1;
  source->graphic_opac = 77;
  source->fade_in = 1.5;
  source->fade_out = 2.25;
  source->program_file = 3;
  TitleSettings s;
  s.TakeProperties(*source);
  CopyFixed(s.path, u"/titles/a.tga");

  auto out = std::make_unique<CSessionRecord>();
  s.CopyInto(*out);
  auto expected = std::make_unique<CSessionRecord>();
  CopyFixed(source->currentPath, u"/titles/a.tga");
  // The expected record is built the way an apply takes fields, from the same source.
  ApplyTitleFields(*expected, *source);
  EXPECT_EQ(ToUtf8(out->currentPath), "/titles/a.tga");
  EXPECT_EQ(out->X_Offset, expected->X_Offset);
  EXPECT_EQ(out->Y_Offset, expected->Y_Offset);
  EXPECT_EQ(out->maskColor, expected->maskColor);
  EXPECT_EQ(out->corner, expected->corner);
  EXPECT_EQ(out->render, expected->render);
  EXPECT_EQ(out->over_flow, expected->over_flow);
  EXPECT_EQ(out->auto_center, expected->auto_center);
  EXPECT_EQ(out->graphic_opac, expected->graphic_opac);
  EXPECT_EQ(out->fade_in, expected->fade_in);
  EXPECT_EQ(out->fade_out, expected->fade_out);
  EXPECT_EQ(out->program_file, -1);
}

}  // namespace
}  // namespace vordic::gst
