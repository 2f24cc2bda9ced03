/*
 * Turns an errno value into untranslated text that ends with the number.
 */
#include "common/os_error.h"

#include <cstring>

#include "common/numfmt.h"

namespace velmora {

std::string os_error_text(int errnum) {
  // Null for an unknown number: 9999 gives "Unknown error (os error 9999)".
  const char* desc = strerrordesc_np(errnum);
  std::string out = desc ? desc : "Unknown error";
  out += " (os error ";
  out += to_dec(static_cast<long long>(errnum));
  out += ")";
  return out;
}

}  // namespace velmora
