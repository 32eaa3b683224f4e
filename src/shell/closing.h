// How a window closes while its page may hold unsaved work: the page is asked first (its
// beforeunload handler may have the user confirm leaving), but neither a second close nor a page
// that never answers keeps the user from closing for more than a moment.
#pragma once

#include <chrono>
#include <string_view>

namespace kestol::shell {

// The question shown when the page asks before it is left, and its two answers.
inline constexpr std::string_view LEAVE_PAGE_TITLE = "페이지를 떠날까요?";
inline constexpr std::string_view LEAVE_PAGE_TEXT =
    "이 페이지에서 입력한 내용이 저장되지 않았을 수 있다.";
inline constexpr std::string_view LEAVE_PAGE_LEAVE = "떠나기";
inline constexpr std::string_view LEAVE_PAGE_STAY = "머무르기";

// How long a page may take to answer a close before the window closes without it. The user's own
// time with the question does not count.
inline constexpr std::chrono::milliseconds PAGE_ANSWER_TIMEOUT{3000};

class CloseGate {
 public:
  enum class Action {
    AskPage,   // ask the page whether it may be left; the window stays for now
    Wait,      // keep waiting for the page or the user
    CloseNow,  // close the window without asking anything more
    Stay,      // the user chose to stay: the window stays, and the next close asks again
  };

  // The user (or the window manager) asks the window to close.
  Action close_requested();
  // The same while the page waits on a dialog of its own (an alert, a confirm, a prompt): a page
  // held by its dialog cannot be asked, and a page that brings dialog after dialog must not keep
  // the window open. The dialog is dismissed and the window closes at once.
  Action close_requested_during_dialog();
  // The page has put its leave-page question to the user.
  Action question_shown();
  // The user answered the question.
  Action question_answered(bool leave);
  // The page agreed to be left (its handlers ran, or it has none).
  Action page_agreed();
  // PAGE_ANSWER_TIMEOUT has passed since the page was asked, or since the user chose to leave.
  Action answer_timed_out();

  // Whether the timeout applies now.
  bool waiting_for_page() const { return state_ == State::Asking || state_ == State::Leaving; }

 private:
  enum class State { Open, Asking, Question, Leaving, Closing };
  State state_ = State::Open;
};

}  // namespace kestol::shell
