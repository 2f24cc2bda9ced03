// Encoders for the package's icon files: PNG, Windows ICO and Apple ICNS.
// Output is deterministic: the same pixels give the same bytes.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "host_core/app_handle.h"

namespace velmora::icons {

// An 8-bit RGBA PNG (colour type 6, no interlace).
Result<std::string> encode_png(const WindowIcon& image);

// An ICO file with one PNG-compressed entry per image, in the order given.
// Entries must be square and at most 256 pixels wide (the directory's size
// byte cannot say more).
Result<std::string> make_ico(const std::vector<WindowIcon>& images);

// An ICNS file with one PNG entry per (four-character type, image) pair.
Result<std::string> make_icns(const std::vector<std::pair<std::string, WindowIcon>>& entries);

// One file of the package's icon set.
struct IconFile {
  std::string name;  // relative to the icons folder, e.g. "32x32.png"
  std::string bytes;
};

// The five files of the package: 32x32.png, 128x128.png, 128x128@2x.png
// (256 pixels), icon.ico (16, 32, 48, 256) and icon.icns (32, 128, 256, 512).
Result<std::vector<IconFile>> package_icon_set();

// The pixel sizes a desktop's icon theme looks up for an application.
inline constexpr int kThemeIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The same drawing for the desktop icon theme, one PNG per size:
// hicolor/<N>x<N>/apps/<icon_name>.png.
Result<std::vector<IconFile>> theme_icon_set(const std::string& icon_name);

}  // namespace velmora::icons
