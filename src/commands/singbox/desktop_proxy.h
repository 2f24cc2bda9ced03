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

// Switches off only the desktop proxy that is ours: all of it when the
// sentinel exists (a run of ours left it on), otherwise GNOME's and KDE's each
// when it points at the local endpoint 127.0.0.1:10801. A proxy the user set
// up is left exactly as it was. Call it before removing the sentinel, so a
// death in between is still recovered at the next start.
void clear_our_system_proxy();

// Whether the settings read from a desktop name the local endpoint for HTTP,
// HTTPS and SOCKS alike, with the manual mode on. Empty values count as not.
struct ProxyReading {
  std::string mode;  // GNOME: 'manual' as gsettings prints it; KDE: "1"
  std::string http, https, socks;  // GNOME: host and port; KDE: the URL
};
bool gnome_proxy_is_ours(const ProxyReading& r, const std::string& http_port,
                         const std::string& https_port, const std::string& socks_port);
bool kde_proxy_is_ours(const ProxyReading& r);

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
