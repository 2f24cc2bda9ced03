#pragma once
#include <optional>
#include <string>

namespace velmora {

// HOME when set and not empty, else the home directory of the real user's
// passwd entry, else none. Callers pick their own fallback for none.
std::optional<std::string> home_dir();

}  // namespace velmora
