// A stand-in for the desktop's notification service: it owns org.freedesktop.Notifications on
// the session bus of the test's display and keeps every notification it is asked to show.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

namespace kestol::e2e {

class NotificationServer {
 public:
  struct Shown {
    std::string app_name;
    std::string summary;
    std::string body;
  };

  NotificationServer();
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Whether the service owns its name on the bus (a failure says why).
  bool serving() const { return serving_; }
  const std::string& failure() const { return failure_; }
  std::vector<Shown> shown();
  // Waits until a notification with `summary` has been shown.
  bool wait_for(std::string_view summary, Milliseconds timeout = 20s);

 private:
  void serve();
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool started_ = false;
  bool serving_ = false;
  std::string failure_;
  std::vector<Shown> shown_;
};

}  // namespace kestol::e2e
