// Desktop notifications through the session bus service
// org.freedesktop.Notifications, under the application name "Velmora Pro".
//
// What the page sends to "plugin:notification|notify" (and "|show", the same):
//   {options: {title, body?, icon?, id?}}  the page-side framework's form
//   {title, body?, icon?, id?}             the same keys without the wrapper
// `title` is required; `icon` is an icon name or a file URI for the desktop;
// `id` is the page's own number for the notification: a second notify with
// that id replaces the first, and "|cancel" / "|remove_active" with
// {notifications: [id, ...]} (or [{id}, ...]) close it.
// A desktop grants notifications by default, so the permission queries answer
// granted. Channels, pending and active lists, action types, listeners and
// batches have no desktop counterpart and answer an error naming the call.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "dispatch/commands.h"

namespace velmora::plugins {

struct NotificationRequest {
  std::string title, body, icon;
  std::optional<long long> id;
};

Result<NotificationRequest> parse_notification(const json& args);

// Talks to the notification service over a bus connection of its own, opened
// on first use and again after the bus has gone. Every call blocks on D-Bus
// (at most `timeout_ms`), so the bridge runs them off the UI thread.
class DesktopNotifier {
 public:
  // `bus_address` empty: the session bus of the environment.
  explicit DesktopNotifier(std::string bus_address = {}, int timeout_ms = 10000);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  CmdResult notify(const json& args);
  CmdResult close(const json& args);  // cancel and remove_active

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The error text of an operation without a desktop counterpart.
std::string notification_unsupported_text(const std::string& op);

}  // namespace velmora::plugins
