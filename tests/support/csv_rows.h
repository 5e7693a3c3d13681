// The rows of a comma-separated table as zephalor-split writes its source table: CR LF
// line ends, a field in double quotes where it needs them, a quote in it doubled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephalor::test {

// Splits `text` into rows of fields; false when it ends inside a row.
inline bool csv_rows(std::string_view text, std::vector<std::vector<std::string>>& rows) {
    rows.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::vector<std::string> row;
        std::string field;
        bool quoted = false;
        for (;;) {
            if (at >= text.size()) return false;
            const char c = text[at++];
            if (quoted) {
                if (c == '"' && at < text.size() && text[at] == '"') {
                    field.push_back('"');
                    ++at;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    field.push_back(c);
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                row.push_back(field);
                field.clear();
            } else if (c == '\r' && at < text.size() && text[at] == '\n') {
                ++at;
                row.push_back(field);
                break;
            } else {
                field.push_back(c);
            }
        }
        rows.push_back(std::move(row));
    }
    return true;
}

} // namespace zephalor::test
