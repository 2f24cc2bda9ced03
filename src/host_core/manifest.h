// The application manifest: identity, the window record, the page's content
// security policy and the default icon, fixed at build time and built once at
// start-up. Nothing changes it at run time.
#pragma once
#include <string>
#include <vector>

#include "common/result.h"
#include "host_core/app_handle.h"
#include "host_core/assets.h"

namespace velmora {

// Outside origins the policy names. Kept here and nowhere else in the native
// side. (The web font is the app's own: styles and fonts come from 'self'.)
inline constexpr const char* kAvatarOrigin = "https://ui-avatars.com";

// Package data beyond the identity.
struct PackageInfo {
  std::string name = "Velmora-Pro";
  int version_major = 1, version_minor = 4, version_patch = 2;
  std::string authors = "Talvex Team";
  std::string description = "Talvex + AI Tokens Desktop App";
  std::string module_name = "talvex-desktop";
  std::vector<std::string> external_programs = {"binaries/singbox-core", "binaries/openvpn"};
};

// The one window, created at start-up.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a key of the assets, loaded over our scheme
  std::string title = "Velmora Pro";
  int width = 1000, height = 700;          // inner size, logical pixels
  int min_width = 900, min_height = 600;   // no maximum
  bool centered = true;                    // no position given
  bool decorations = false;                // the page draws its own title bar
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focused = true, focusable = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  // The record asks for developer tools, but the view is built without
  // developer extras: the page has no inspector.
  bool developer_extras = false;

  // "velmora://app/index.html"
  std::string start_uri() const;
};

// The manifest's policy: six directives, sources separated by blanks,
// directives by "; ".
std::string content_security_policy();

// The policy for one packed page: `content_security_policy()` with the page's
// image origins appended to img-src, in order.
std::string page_policy(const std::vector<std::string>& image_origins);

struct AppContext {
  AppIdentity identity;
  PackageInfo package;
  WindowConfig window;
  std::string policy;
  WindowIcon icon;
  const EmbeddedAssets* assets = nullptr;
};

// Builds the context over the packed page. Fails (the caller exits 101) when
// the table is malformed: a key not starting with "/", a key twice, a record
// without data, a hash source of the wrong form, a page list for a missing key,
// an image origin that is not a bare "http://host[:port]".
Result<AppContext> build_app_context(const EmbeddedAssets& assets);

}  // namespace velmora
