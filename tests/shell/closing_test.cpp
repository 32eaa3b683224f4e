/*
 * Drives a CloseGate through scripted runs of events and checks the Action that each call returns.
 * Every case starts from a fresh gate and feeds its steps in order, so earlier events decide how
 * the gate answers later ones. apply turns each Event into exactly one gate call. The cases cover
 * a page with no objection, the user leaving or staying, a second close while the page is being
 * asked, a page that never answers, closes during a page's own dialog, and an agreement that
 * nobody asked for.
 */
#include "shell/closing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestol::shell {
namespace {

using Action = CloseGate::Action;

enum class Event { Close, CloseDuringDialog, Shown, Leave, Stay, Agreed, TimedOut };

struct Step {
  Event event;
  Action expected;
};

struct GateCase {
  std::string name;
  std::vector<Step> steps;
};

// Leave and Stay both reach question_answered and differ only in the flag: true for leaving, false
// for staying.
Action apply(CloseGate& gate, Event event) {
  switch (event) {
    case Event::Close: return gate.close_requested();
    case Event::CloseDuringDialog: return gate.close_requested_during_dialog();
    case Event::Shown: return gate.question_shown();
    case Event::Leave: return gate.question_answered(true);
    case Event::Stay: return gate.question_answered(false);
    case Event::Agreed: return gate.page_agreed();
    case Event::TimedOut: return gate.answer_timed_out();
  }
  // Reached only if event holds a value outside the enumerators; answering Wait gives every path a
  // return value.
  return Action::Wait;
}

class CloseGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(CloseGateTest, NeverHoldsTheUserForLong) {
  CloseGate gate;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    // Tags any failed expectation with its zero-based step, so a mismatch on the third step of a
    // case reports 2.
    SCOPED_TRACE(index++);
    EXPECT_EQ(apply(gate, step.event), step.expected);
  }
}

// Each case's name becomes the test name, so names must be unique and valid identifiers. For
// example, "second_close_before_answer" expects a repeated Close while the page is still being
// asked to give CloseNow. "agreement_unasked" expects a stray Agreed to give Wait and not to block
// a later AskPage.
INSTANTIATE_TEST_SUITE_P(
    Closes, CloseGateTest,
    ::testing::Values(
        GateCase{"page_without_handler",
                 {{Event::Close, Action::AskPage}, {Event::Agreed, Action::CloseNow}}},
        GateCase{"user_confirms_leaving",
                 {{Event::Close, Action::AskPage},
                  {Event::Shown, Action::Wait},
                  {Event::TimedOut, Action::Wait},
                  {Event::Leave, Action::Wait},
                  {Event::Agreed, Action::CloseNow}}},
        GateCase{"user_stays_then_asked_again",
                 {{Event::Close, Action::AskPage},
                  {Event::Shown, Action::Wait},
                  {Event::Stay, Action::Stay},
                  {Event::TimedOut, Action::Wait},
                  {Event::Close, Action::AskPage}}},
        GateCase{"second_close_during_question",
                 {{Event::Close, Action::AskPage},
                  {Event::Shown, Action::Wait},
                  {Event::Close, Action::CloseNow}}},
        GateCase{"second_close_before_answer",
                 {{Event::Close, Action::AskPage}, {Event::Close, Action::CloseNow}}},
        GateCase{"page_never_answers",
                 {{Event::Close, Action::AskPage}, {Event::TimedOut, Action::CloseNow}}},
        GateCase{"leave_chosen_but_page_silent",
                 {{Event::Close, Action::AskPage},
                  {Event::Shown, Action::Wait},
                  {Event::Leave, Action::Wait},
                  {Event::TimedOut, Action::CloseNow}}},
        GateCase{"close_while_the_page_shows_a_dialog",
                 {{Event::CloseDuringDialog, Action::CloseNow}, {Event::Agreed, Action::CloseNow}}},
        GateCase{"close_during_dialog_after_asking",
                 {{Event::Close, Action::AskPage},
                  {Event::CloseDuringDialog, Action::CloseNow},
                  {Event::TimedOut, Action::Wait}}},
        GateCase{"agreement_unasked",
                 {{Event::Agreed, Action::Wait}, {Event::Close, Action::AskPage}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestol::shell
