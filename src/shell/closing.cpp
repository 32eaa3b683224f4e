#include "shell/closing.h"

namespace kestol::shell {

CloseGate::Action CloseGate::close_requested() {
  switch (state_) {
    case State::Open: state_ = State::Asking; return Action::AskPage;
    case State::Asking:
    case State::Question:
    case State::Leaving:
    case State::Closing:
      // A second close while the page or the user is still deciding: the user means it.
      state_ = State::Closing;
      return Action::CloseNow;
  }
  return Action::CloseNow;
}

CloseGate::Action CloseGate::close_requested_during_dialog() {
  state_ = State::Closing;
  return Action::CloseNow;
}

CloseGate::Action CloseGate::question_shown() {
  if (state_ != State::Asking) return Action::Wait;
  state_ = State::Question;
  return Action::Wait;
}

CloseGate::Action CloseGate::question_answered(bool leave) {
  if (state_ != State::Question) return Action::Wait;
  if (!leave) {
    state_ = State::Open;
    return Action::Stay;
  }
  // The page closes itself once it has the answer; should it not, the timeout closes it.
  state_ = State::Leaving;
  return Action::Wait;
}

CloseGate::Action CloseGate::page_agreed() {
  if (state_ == State::Open) return Action::Wait;  // an agreement nobody asked for
  state_ = State::Closing;
  return Action::CloseNow;
}

CloseGate::Action CloseGate::answer_timed_out() {
  if (!waiting_for_page()) return Action::Wait;
  state_ = State::Closing;
  return Action::CloseNow;
}

}  // namespace kestol::shell
