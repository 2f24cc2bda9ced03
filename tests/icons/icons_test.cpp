/*
 * Checks the drawn app icon at several sizes and the PNG, ICO and ICNS files built from it.
 * read_file brings in a built file, the container tests cut out the embedded PNG images with the
 * byte-order readers, and expect_pixels walks the chunks, decodes the image and compares it with a
 * fresh draw_app_icon of the same size. The files come from the build directory, so the icon build
 * step has to run before the IconFiles tests. Two of those tests also compare the files byte for
 * byte with what the encoders return in memory.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "host_core/icon.h"
#include "icon_files.h"

namespace velmora {
namespace {

// The closing slash matters, because file names are appended to this string directly.
const std::string kIconDir = std::string(VELMORA_BINARY_DIR) + "/icons/";

// A file that cannot be opened gives an empty string and no error, so a missing icon shows up
// later as a failed size, signature or comparison check.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// PNG and ICNS store their numbers high byte first. The cast through unsigned char keeps bytes of
// 0x80 and above from sign-extending into the higher bits, and b.at throws instead of reading past
// the end.
std::uint32_t be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + i))); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
std::uint32_t le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}
// The low half comes first, so the bytes 46 00 00 00 (hex) give 70.
std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  // GLib allocates the hex text, so it is copied into a std::string and then released with g_free.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// Decoded by gdk-pixbuf (libpng), which also rejects bad chunk CRCs.
std::optional<WindowIcon> decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  std::optional<WindowIcon> out;
  const bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size(), nullptr);
  // Closing finishes the decoding and has to happen even after a failed write, so its result is
  // taken on its own line and not behind the && below.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pb = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The copy below takes four bytes per pixel, so other layouts are turned down here and the
  // result stays empty.
  if (pb && gdk_pixbuf_get_has_alpha(pb) && gdk_pixbuf_get_n_channels(pb) == 4 &&
      gdk_pixbuf_get_bits_per_sample(pb) == 8) {
    WindowIcon icon;
    icon.width = gdk_pixbuf_get_width(pb);
    icon.height = gdk_pixbuf_get_height(pb);
    // Pixbuf rows may be padded up to the row stride. Copying width * 4 bytes from the start of
    // each row drops the padding and leaves rgba tightly packed, as the comparison with the
    // drawing needs.
    const int stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    for (int y = 0; y < icon.height; ++y)
      icon.rgba.insert(icon.rgba.end(), px + y * stride, px + y * stride + icon.width * 4);
    out = std::move(icon);
  }
  // The pixbuf belongs to the loader, so this release has to come after the pixels are copied.
  g_object_unref(loader);
  return out;
}

// Walks the chunks: each inside the file with a correct CRC, IHDR first and
// IEND last, ending exactly at the end of the file. Gives the IHDR size.
std::pair<std::uint32_t, std::uint32_t> check_png_structure(const std::string& b) {
  EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::size_t at = 8;
  std::vector<std::string> types;
  std::pair<std::uint32_t, std::uint32_t> size{0, 0};
  // The smallest chunk is 12 bytes: length, type and CRC of four bytes each, with no data.
  while (at + 12 <= b.size()) {
    const std::uint32_t len = be32(b, at);
    // Leaving the loop here keeps `at` short of the file's end, so a chunk that runs past it is
    // reported by the check after the loop.
    if (at + 12 + len > b.size()) break;
    const std::string type = b.substr(at + 4, 4);
    // The CRC covers the type and the data but not the length field, hence the start at +4 and the
    // count of 4 + len. The stored value follows the data.
    const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.data() + at + 4), 4 + len);
    EXPECT_EQ(be32(b, at + 8 + len), crc) << type;
    if (type == "IHDR") {
      EXPECT_EQ(len, 13u);
      // The IHDR data begins with width and height. The five bytes after them are depth, colour
      // type, compression, filter and interlace; the zeros among them are why the expected string
      // is given its length.
      size = {be32(b, at + 8), be32(b, at + 12)};
      EXPECT_EQ(b.substr(at + 16, 5), std::string("\x08\x06\0\0\0", 5)) << "8-bit RGBA, no interlace";
    }
    types.push_back(type);
    at += 12 + len;
  }
  EXPECT_EQ(at, b.size()) << "chunks do not end at the end of the file";
  EXPECT_FALSE(types.empty());
  if (!types.empty()) {
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
  }
  return size;
}

// A failed ASSERT leaves this helper and not the calling test, which goes on to its next image.
void expect_pixels(const std::string& png, int size, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(check_png_structure(png), std::make_pair(std::uint32_t(size), std::uint32_t(size)));
  auto decoded = decode_png(png);
  ASSERT_TRUE(decoded.has_value()) << "gdk-pixbuf could not decode it";
  EXPECT_EQ(decoded->width, size);
  EXPECT_EQ(decoded->height, size);
  EXPECT_TRUE(decoded->rgba == draw_app_icon(size).rgba) << "decoded pixels differ from the drawing";
}

TEST(AppIcon, DefaultIconKeepsItsPixels) {
  // The window and tray icon as first shipped; drawing other sizes must not move a byte of it.
  const WindowIcon& icon = default_window_icon();
  // 32 * 32 pixels of 4 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(sha256_hex(icon.rgba), "ec58837c021f474b8d8e1b7749e1d6d4389fe074f05ecdad4221036f0a1eacbf");
  const WindowIcon drawn = draw_app_icon(32);
  EXPECT_EQ(drawn.width, 32);
  EXPECT_EQ(drawn.height, 32);
  EXPECT_TRUE(drawn.rgba == icon.rgba);
}

TEST(AppIcon, ScalesToEverySize) {
  // The badge scales with the image: the same coverage, transparent corners, an opaque white centre and an opaque badge above it.
  const double hexagon_share = 3 * std::sqrt(3.0) / 2 * (12.75 / 32) * (12.75 / 32);
  for (int size : {16, 48, 128, 256, 512}) {
    SCOPED_TRACE(size);
    const WindowIcon icon = draw_app_icon(size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(size) * size * 4);
    auto px = [&](int x, int y) { return &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4]; };
    // Mean opacity is the hexagon's share of the square, whatever the size.
    double opacity = 0;
    for (int i = 0; i < size * size; ++i) opacity += icon.rgba[i * 4 + 3] / 255.0;
    // A regular hexagon of circumradius R covers 3 * sqrt(3) / 2 * R * R. With R at 12.75/32 of
    // the side that is about 0.412 of the image; the tolerance leaves room for how pixels on the
    // edge are covered.
    EXPECT_NEAR(opacity / (size * size), hexagon_share, 0.01);
    for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
      EXPECT_EQ(px(x, y)[3], 0);
    const std::uint8_t* centre = px(size / 2, size / 2);
    EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{255, 255, 255, 255}));
    // This point lies above the white disc: y is 3 at size 16 and 112 at size 512. The badge
    // colour there has more blue than red and more red than green.
    const std::uint8_t* badge = px(size / 2, size * 7 / 32);
    EXPECT_EQ(badge[3], 255);
    EXPECT_GT(badge[2], badge[0]);
    EXPECT_GT(badge[0], badge[1]);
    // At size 16 the disc's radius is 2.75, and the two probes would be the neighbouring pixels x
    // = 10 and x = 11, too close to the rim. At 48 they are x = 30 and x = 34.
    if (size >= 48) {
      // The disc scales too: white just inside its rim, badge just outside.
      const double disc = 5.5 * size / 32;
      EXPECT_EQ(px(static_cast<int>(size / 2 + 0.8 * disc), size / 2)[1], 255);
      EXPECT_LT(px(static_cast<int>(size / 2 + 1.3 * disc), size / 2)[1], 120);
    }
  }
  // Zero and negative sizes give an image without pixels, which encode_png refuses further down.
  EXPECT_TRUE(draw_app_icon(0).rgba.empty());
  EXPECT_TRUE(draw_app_icon(-3).rgba.empty());
}

TEST(IconFiles, PngFilesHoldTheDrawing) {
  const struct {
    const char* name;
    int size;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) expect_pixels(read_file(kIconDir + c.name), c.size, c.name);
  // The small one is the window icon itself, pixel for pixel.
  auto decoded = decode_png(read_file(kIconDir + "32x32.png"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->rgba == default_window_icon().rgba);
}

TEST(IconFiles, IcoDirectoryAndEntries) {
  const std::string ico = read_file(kIconDir + "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u) << "an icon, not a cursor";
  ASSERT_EQ(le16(ico, 4), 4u);
  const int sizes[] = {16, 32, 48, 256};
  // The six-byte header and four directory entries of 16 bytes put the first image at offset 70.
  std::size_t expected_offset = 6 + 16 * 4;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t e = 6 + 16 * i;
    // The directory has one byte per side, which cannot hold 256, so the format writes that size
    // as 0.
    const int side = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(static_cast<unsigned char>(ico.at(e)), side);
    EXPECT_EQ(static_cast<unsigned char>(ico.at(e + 1)), side);
    EXPECT_EQ(ico.at(e + 2), 0) << "no palette";
    EXPECT_EQ(le16(ico, e + 4), 1u) << "planes";
    EXPECT_EQ(le16(ico, e + 6), 32u) << "bits per pixel";
    const std::uint32_t len = le32(ico, e + 8), offset = le32(ico, e + 12);
    // Entries follow the directory back to back, without gaps or overlap.
    EXPECT_EQ(offset, expected_offset);
    // Widening to size_t keeps offset + len from wrapping at 32 bits. The ASSERT stops the test
    // before substr could return a shortened image.
    ASSERT_LE(std::size_t(offset) + len, ico.size());
    expect_pixels(ico.substr(offset, len), sizes[i], "ico entry");
    expected_offset = std::size_t(offset) + len;
  }
  EXPECT_EQ(expected_offset, ico.size()) << "bytes after the last entry";
}

TEST(IconFiles, IcnsLengthsAndTypes) {
  const std::string icns = read_file(kIconDir + "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size()) << "header length is not the file length";
  const std::pair<const char*, int> expected[] = {{"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  std::size_t at = 8;
  for (const auto& [type, size] : expected) {
    SCOPED_TRACE(type);
    ASSERT_LE(at + 8, icns.size());
    EXPECT_EQ(icns.substr(at, 4), type);
    const std::uint32_t len = be32(icns, at + 4);  // counts its own 8-byte header
    // A length above 8 keeps len - 8 from wrapping below zero and makes sure that `at` moves
    // forward.
    ASSERT_GT(len, 8u);
    ASSERT_LE(at + len, icns.size());
    expect_pixels(icns.substr(at + 8, len - 8), size, type);
    at += len;
  }
  EXPECT_EQ(at, icns.size()) << "entries do not fill the file";
}

TEST(IconFiles, BuiltFilesAreCurrent) {
  // The build step reruns whenever the drawing or the encoders change.
  auto set = icons::package_icon_set();
  ASSERT_TRUE(set.ok()) << set.error();
  ASSERT_EQ(set->size(), 5u);
  for (const auto& f : *set) EXPECT_TRUE(read_file(kIconDir + f.name) == f.bytes) << f.name << " is stale";
}

TEST(IconFiles, ThemeCopiesAtEverySizeADesktopLooksUp) {
  auto themed = icons::theme_icon_set("velmora-pro");
  ASSERT_TRUE(themed.ok()) << themed.error();
  ASSERT_EQ(themed->size(), std::size(icons::kThemeIconSizes));
  for (std::size_t i = 0; i < themed->size(); ++i) {
    // The index pairs the two lists, so theme_icon_set has to return its files in the order of
    // kThemeIconSizes.
    const int size = icons::kThemeIconSizes[i];
    const std::string name = "hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/velmora-pro.png";
    EXPECT_EQ((*themed)[i].name, name);
    const std::string built = read_file(kIconDir + name);
    EXPECT_TRUE(built == (*themed)[i].bytes) << name << " is stale or missing";
    expect_pixels(built, size, name);
  }
  // Where a size is also one of the package's named files, both hold the same bytes.
  for (auto [named, size] : {std::pair{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_TRUE(read_file(kIconDir + named) == read_file(kIconDir + "hicolor/" + dir + "/apps/velmora-pro.png"))
        << named;
  }
}

TEST(IconFiles, EncodersRefuseWhatTheFormatCannotHold) {
  // A full 16x16 image has 16 * 16 * 4 = 1024 bytes; dropping one gives the 1023 named in the
  // error.
  WindowIcon short_buffer = draw_app_icon(16);
  short_buffer.rgba.pop_back();
  WindowIcon wide;
  wide.width = 32;
  wide.height = 16;
  // The buffer has the right length for 32x16, so the shape alone is what make_ico refuses.
  wide.rgba.assign(32 * 16 * 4, 0);
  EXPECT_EQ(icons::encode_png(short_buffer).error(), "icon image of 16x16 holds 1023 bytes");
  EXPECT_EQ(icons::encode_png(WindowIcon{0, 0, {}}).error(), "icon image without pixels");
  // The directory's size byte says 256 at most; 512 would be read as 0 = 256.
  EXPECT_EQ(icons::make_ico({draw_app_icon(512)}).error(),
            "ICO entries are square and at most 256 pixels: 512x512");
  EXPECT_EQ(icons::make_ico({wide}).error(), "ICO entries are square and at most 256 pixels: 32x16");
  // The first image is good and the second is short, so checking the first entry alone would not
  // pass.
  EXPECT_EQ(icons::make_ico({draw_app_icon(16), short_buffer}).error(), "icon image of 16x16 holds 1023 bytes");
  EXPECT_FALSE(icons::make_ico({}).ok());
  EXPECT_EQ(icons::make_icns({{"ic7", draw_app_icon(128)}}).error(),
            "ICNS entry type is not four characters: ic7");
  EXPECT_FALSE(icons::make_icns({}).ok());
}

}  // namespace
}  // namespace velmora
