// linegate's issue text: the two escapes it fills in.
#pragma once

#include <string>
#include <string_view>

namespace linegate {

// Replaces every two-character `escape` by `with`, left to right; inserted
// text is not searched again.
inline std::string replace_escape(std::string_view text, std::string_view escape,
                                  std::string_view with) {
    std::string result;
    result.reserve(text.size());
    size_t at = 0;
    for (;;) {
        size_t found = text.find(escape, at);
        if (found == std::string_view::npos) break;
        result.append(text.substr(at, found - at));
        result.append(with);
        at = found + escape.size();
    }
    result.append(text.substr(at));
    return result;
}

// "\n" becomes the host name, then "\l" the port. The second pass runs over
// the first one's result, so a "\l" inside the host name becomes the port too.
inline std::string expand_issue(std::string_view issue, std::string_view host_name,
                                std::string_view port) {
    return replace_escape(replace_escape(issue, "\\n", host_name), "\\l", port);
}

} // namespace linegate
