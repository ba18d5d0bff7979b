// Random (version 4) UUIDs in their upper-case text form, for session ids and
// temporary names that must not collide.
#pragma once

#include <string>

namespace ostrel {

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"-shaped, from std::random_device.
std::string randomUUID();

} // namespace ostrel
