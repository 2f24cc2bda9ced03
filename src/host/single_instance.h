// One instance per user session: the first process owns the application's
// well-known name on the session bus and answers org.freedesktop.Application's
// Activate there; a later launch finds the name taken, asks the owner to
// bring its window forward and ends.
#pragma once
#include <functional>
#include <string>

namespace velmora {

enum class InstanceRole {
  Primary,    // we own the name; activations arrive through `on_activate`
  Secondary,  // another process owns it and brought its window forward
  OwnerSilent,  // another process owns it but did not answer the activation
  NoBus,      // no session bus reachable (or it refused): run as a lone process
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::NoBus;
  std::string problem;  // OwnerSilent: what the owner did, for the user
};

// `app_id` is the bus name and, with dots as slashes, the object path.
// `on_activate` runs on the default main context (the UI thread, once its loop
// runs) for every Activate call. Blocks for at most a few seconds.
InstanceClaim claim_single_instance(const std::string& app_id, std::function<void()> on_activate);

}  // namespace velmora
