/*
 * Turns icon drawings into the bytes of PNG, ICO and ICNS files, all built in memory as strings.
 * Each image passes through the PNG encoder, which checks its pixel buffer first; the two
 * container builders then wrap the finished PNGs in their own headers. The set builders at the end
 * draw each size afresh, encode it and pair the bytes with a relative file name. The first error
 * ends the whole call, so a caller gets either a complete set or none.
 */
#include "icon_files.h"

#include <zlib.h>

#include <cstdint>

#include "host_core/icon.h"

namespace velmora::icons {
namespace {

// Most significant byte first, the order PNG and ICNS use: 256 becomes 00 00 01 00.
void put_be32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// Least significant byte first, as ICO needs: 256 becomes 00 01.
void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, static_cast<std::uint16_t>(v & 0xffff));
  put_le16(out, static_cast<std::uint16_t>(v >> 16));
}

// Appends length, type, data and CRC. The length counts the data alone, so an empty chunk still
// takes 12 bytes.
void put_chunk(std::string& out, const char type[5], const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // An index rather than a pointer, because the appends below may reallocate the string.
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  // The CRC covers the type and the data, not the length.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0),
                          reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(4 + data.size()));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

Status check_image(const WindowIcon& image) {
  if (image.width < 1 || image.height < 1) return err("icon image without pixels");
  // encode_png copies rows by width and height without further bounds checks, so the buffer must
  // match exactly. Widening before multiplying keeps the product out of int arithmetic.
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return err("icon image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
               " holds " + std::to_string(image.rgba.size()) + " bytes");
  return ok_status();
}

std::string size_text(int size) { return std::to_string(size) + "x" + std::to_string(size); }

}  // namespace

Result<std::string> encode_png(const WindowIcon& image) {
  if (Status st = check_image(image); !st) return err(st.error());
  // Every scanline starts with its filter byte; 0 keeps the row as it is.
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  std::string raw;
  // The extra byte per row is the filter byte: a 32x32 image needs (128 + 1) * 32 = 4128 bytes.
  raw.reserve((row + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(image.rgba.data()) + y * row, row);
  }
  // Holds the worst-case size going in; compress2 overwrites it with the real size, to which the
  // buffer is then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return err("zlib could not compress a " + size_text(image.width) + " icon");
  packed.resize(packed_size);

  std::string ihdr;
  put_be32(ihdr, static_cast<std::uint32_t>(image.width));
  put_be32(ihdr, static_cast<std::uint32_t>(image.height));
  ihdr += '\x08';  // bits per channel
  ihdr += '\x06';  // RGBA
  ihdr += '\0';    // deflate
  ihdr += '\0';    // adaptive filtering
  ihdr += '\0';    // no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

Result<std::string> make_ico(const std::vector<WindowIcon>& images) {
  // The image count is stored in a 16-bit field.
  if (images.empty() || images.size() > 0xffff) return err("an ICO file holds 1 to 65535 images");
  std::vector<std::string> pngs;
  for (const auto& image : images) {
    // Sizes below 1 pass this test when square and are rejected by encode_png.
    if (image.width != image.height || image.width > 256)
      return err("ICO entries are square and at most 256 pixels: " + std::to_string(image.width) +
                 "x" + std::to_string(image.height));
    auto png = encode_png(image);
    if (!png) return err(png.error());
    pngs.push_back(std::move(*png));
  }
  std::string out;
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // icon, not cursor
  put_le16(out, static_cast<std::uint16_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image, so with four images
  // the first PNG sits at 6 + 64 = 70.
  std::size_t offset = 6 + 16 * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    // 256 is written as 0.
    const char side = static_cast<char>(images[i].width == 256 ? 0 : images[i].width);
    out += side;
    out += side;
    out += '\0';       // no palette
    out += '\0';       // reserved
    put_le16(out, 1);  // colour planes
    put_le16(out, 32); // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(pngs[i].size()));
    put_le32(out, static_cast<std::uint32_t>(offset));
    // Offsets assume the PNGs follow back to back in entry order, which the loop below must keep.
    offset += pngs[i].size();
  }
  for (const auto& png : pngs) out += png;
  return out;
}

Result<std::string> make_icns(const std::vector<std::pair<std::string, WindowIcon>>& entries) {
  if (entries.empty()) return err("an ICNS file needs at least one image");
  std::string body;
  for (const auto& [type, image] : entries) {
    if (type.size() != 4) return err("ICNS entry type is not four characters: " + type);
    auto png = encode_png(image);
    if (!png) return err(png.error());
    body += type;
    // A 100-byte PNG is recorded as 108.
    put_be32(body, static_cast<std::uint32_t>(8 + png->size()));  // the length counts its header
    body += *png;
  }
  std::string out = "icns";
  // The total likewise includes the file's own 8-byte header, so it can only be written once the
  // body is complete.
  put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
  out += body;
  return out;
}

Result<std::vector<IconFile>> package_icon_set() {
  std::vector<IconFile> files;
  // Spelling out the first pair fixes the element type, which lets the others be plain braces.
  for (auto [name, size] : {std::pair{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}}) {
    auto png = encode_png(draw_app_icon(size));
    if (!png) return err(png.error());
    files.push_back({name, std::move(*png)});
  }
  std::vector<WindowIcon> ico_images;
  for (int size : {16, 32, 48, 256}) ico_images.push_back(draw_app_icon(size));
  auto ico = make_ico(ico_images);
  if (!ico) return err(ico.error());
  files.push_back({"icon.ico", std::move(*ico)});
  // The PNG-carrying types for 32, 128, 256 and 512 pixels.
  std::vector<std::pair<std::string, WindowIcon>> icns_entries;
  for (auto [type, size] : {std::pair{"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}})
    icns_entries.emplace_back(type, draw_app_icon(size));
  auto icns = make_icns(icns_entries);
  if (!icns) return err(icns.error());
  files.push_back({"icon.icns", std::move(*icns)});
  return files;
}

Result<std::vector<IconFile>> theme_icon_set(const std::string& icon_name) {
  std::vector<IconFile> files;
  // Names follow the drawn size, so 48 gives hicolor/48x48/apps/ plus the icon name and .png.
  for (int size : kThemeIconSizes) {
    auto png = encode_png(draw_app_icon(size));
    if (!png) return err(png.error());
    files.push_back({"hicolor/" + size_text(size) + "/apps/" + icon_name + ".png", std::move(*png)});
  }
  return files;
}

}  // namespace velmora::icons
