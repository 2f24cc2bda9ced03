#pragma once
#include <string>

namespace velmora {

// "No such file or directory (os error 2)": locale-independent, since GTK
// switches the process locale and strerror would be translated.
std::string os_error_text(int errnum);

}  // namespace velmora
