/*
 * Puts the application's icon and menu into the desktop tray through an app-indicator library
 * opened at run time. create_tray resolves the library calls, builds the GTK menu from
 * tray_menu(), writes the icon to a private folder and hands start_tray_refresher two callbacks
 * for the changing texts. Menu choices travel through on_activate to handle_tray_menu_event.
 * write_icon and remove_tray_files share the folder's path under g_files_mu, and once the removal
 * has run no folder is made again.
 */
#include "tray/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/last_steps.h"
#include "common/log.h"
#include "host_core/app_handle.h"
#include "tray/tray_core.h"

namespace velmora {
namespace {

// The app-indicator calls we use, resolved from the loaded library.
struct Indicator {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetIconFull = void (*)(void*, const char* name, const char* desc);
  using SetThemePath = void (*)(void*, const char* path);
  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetThemePath set_icon_theme_path = nullptr;
};

// Values of the library's own enums, written out because none of its headers is included.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

[[noreturn]] void fatal(const std::string& text) { fatal_exit(text); }

// The first name that opens wins, versioned names before bare ones. The handle is never closed,
// because the returned pointers lead into the library.
Indicator load_indicator() {
  static const char* const kLibs[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                      "libayatana-appindicator3.so", "libappindicator3.so"};
  void* lib = nullptr;
  for (const char* name : kLibs) {
    lib = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (lib) break;
  }
  if (!lib) fatal("Failed to load ayatana-appindicator3 or appindicator3 dynamic library");
  Indicator ind;
  ind.make = reinterpret_cast<Indicator::New>(::dlsym(lib, "app_indicator_new"));
  ind.set_status = reinterpret_cast<Indicator::SetStatus>(::dlsym(lib, "app_indicator_set_status"));
  ind.set_menu = reinterpret_cast<Indicator::SetMenu>(::dlsym(lib, "app_indicator_set_menu"));
  ind.set_icon_full =
      reinterpret_cast<Indicator::SetIconFull>(::dlsym(lib, "app_indicator_set_icon_full"));
  ind.set_icon_theme_path =
      reinterpret_cast<Indicator::SetThemePath>(::dlsym(lib, "app_indicator_set_icon_theme_path"));
  // The two icon calls are left out of this test; create_tray checks those pointers before using
  // them.
  if (!ind.make || !ind.set_status || !ind.set_menu)
    fatal("Failed to load ayatana-appindicator3 or appindicator3 dynamic library");
  return ind;
}

std::mutex g_files_mu;
std::string g_icon_dir;
bool g_files_gone = false;  // the clean-up ran: no folder may appear after it

// The icon goes into a fresh 0700 folder of ours: no fixed name in /tmp.
std::string write_icon(const WindowIcon& icon) {
  // A 32 by 32 icon must bring 32 * 32 * 4 = 4096 bytes, since the pixbuf reads that many whatever
  // the buffer holds. The empty test catches a 0 by 0 icon, which passes the size comparison.
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
    return "";
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velmora-tray.XXXXXX";
  // Removed however the process ends: quit, a fatal error, a signal. The step
  // is in place before the folder exists, and the folder is made and filled
  // under the lock, so a clean-up on another thread meanwhile waits for it.
  add_last_step(remove_tray_files);
  std::lock_guard<std::mutex> lock(g_files_mu);
  // mkdtemp writes the chosen name over the X's, so from here on tmpl is the real path.
  if (g_files_gone || !::mkdtemp(tmpl.data())) return "";
  // Recorded before the image is saved, so the folder is removed at the end even if the save
  // fails.
  g_icon_dir = tmpl;
  // The pixbuf borrows the pixels and has no destroy callback, so the icon must stay alive until
  // the unref below.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                           icon.width, icon.height, icon.width * 4, nullptr, nullptr);
  if (!pb) return "";
  const std::string file = tmpl + "/velmora-tray.png";
  gboolean ok = gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok ? tmpl : "";
}

struct ItemRef {
  AppHandle* app;
  const char* id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* ref = static_cast<ItemRef*>(data);
  handle_tray_menu_event(*ref->app, ref->id);
}

void drop_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void remove_tray_files() {
  std::lock_guard<std::mutex> lock(g_files_mu);
  // Set even when there is no folder yet, so that a write_icon still to come gives up.
  g_files_gone = true;
  if (g_icon_dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_icon_dir, ec);
  g_icon_dir.clear();
}

Status create_tray(AppHandle& app) {
  Indicator ind = load_indicator();
  for (const char* domain : {"libayatana-appindicator", "libappindicator"})
    g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                      drop_log, nullptr);

  GtkWidget* menu = gtk_menu_new();
  if (!menu) return err("failed to create the tray menu");
  GtkWidget* traffic = nullptr;
  for (const TrayItem& it : tray_menu()) {
    GtkWidget* w = it.id ? gtk_menu_item_new_with_label(it.text) : gtk_separator_menu_item_new();
    if (!w) return err("failed to create a tray menu item");
    if (it.id) {
      gtk_widget_set_sensitive(w, it.enabled);
      auto* ref = new ItemRef{&app, it.id};  // lives as long as the menu: for ever
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), ref);
      // Kept for set_traffic_text, which relabels this item on each refresher pass; the menu table
      // must keep an item with this id.
      if (std::string(it.id) == "traffic") traffic = w;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    gtk_widget_show(w);
  }
  gtk_widget_show(menu);

  const std::string icon_dir = write_icon(app.default_icon());
  void* indicator = nullptr;
  if (!icon_dir.empty()) {
    indicator = ind.make(kTrayId, "velmora-tray", kCategoryApplicationStatus);
    // The folder is the search path and the name below is the file's name without .png, so both
    // must agree with write_icon.
    if (indicator && ind.set_icon_theme_path) ind.set_icon_theme_path(indicator, icon_dir.c_str());
    if (indicator && ind.set_icon_full) ind.set_icon_full(indicator, "velmora-tray", "Velmora Pro");
  } else {
    indicator = ind.make(kTrayId, "network-vpn", kCategoryApplicationStatus);
  }
  if (!indicator) return err("failed to create the tray icon");
  ind.set_status(indicator, kStatusActive);
  ind.set_menu(indicator, GTK_MENU(menu));

  // This indicator shows no tooltip; the text is kept only for the record.
  static std::string tooltip = kTrayTooltipStart;
  TrayOutputs out;
  out.set_tooltip = [](const std::string& t) { tooltip = t; };
  out.set_traffic_text = [traffic](const std::string& t) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(traffic), t.c_str());
  };
  start_tray_refresher(app, std::move(out));
  return ok_status();
}

}  // namespace velmora
