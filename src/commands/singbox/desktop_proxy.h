// Putting the desktop's network settings back in order: the desktop proxy
// (GNOME and KDE), the proxy sentinel left by a run that switched it on, and
// host-route exceptions.
#pragma once
#include <optional>
#include <string>

#include "common/result.h"

namespace velmora {

// Switches the GNOME (gsettings) and KDE (kwriteconfig5) proxy to
// 127.0.0.1:10801 or off. Every program failure is ignored.
void set_system_proxy(bool enabled);

// home/.talvex/proxy_active, or /tmp/.talvex/proxy_active without a home.
std::string proxy_sentinel_path();
std::string proxy_sentinel_path_for(const std::optional<std::string>& home);

// Deletes the sentinel when something exists there (links followed) and says
// so on standard error, even when the deletion failed.
void remove_proxy_sentinel();

// Deletes the host route address/32 through `sudo ip route del`. A route that
// is already gone counts as success. The address must be a dotted IPv4
// literal: it ends up in a privileged command line.
Status remove_route_exception(const std::string& address,
                              const std::optional<std::string>& password);

// inet_pton's dotted-quad form: four decimal octets, nothing else.
bool is_dotted_ipv4(const std::string& s);

}  // namespace velmora
