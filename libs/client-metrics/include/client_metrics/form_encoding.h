#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace client_metrics {

// One value in application/x-www-form-urlencoded form: ASCII alphanumerics and "*-._" as they
// are, a blank as "+", every other byte as "%XX" with upper-case hex digits.
std::string form_urlencode(std::string_view text);

// Pairs as a query: key=value joined by "&", each side form-encoded.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace client_metrics
