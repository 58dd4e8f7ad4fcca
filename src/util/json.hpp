#pragma once
// One JSON type for the whole program: keys keep their insertion order, so writers emit the documented order.
#include <nlohmann/json.hpp>

namespace tw {
using Json = nlohmann::ordered_json;
}
