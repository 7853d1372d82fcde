#include "tools/qxsr/Table.h"

#include <algorithm>
#include <cctype>

namespace qxsr_tool {

namespace {

bool numeric(const std::string& s)
{
    return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+') &&
           s.find_first_not_of("0123456789.-+x %") == std::string::npos;
}

} // namespace

std::string Table::num(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Table::str() const
{
    std::vector<size_t> widths(header.size(), 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    };
    measure(header);
    for (const auto& row : rows)
        measure(row);
    // A column of numbers is right-aligned, its header too.
    std::vector<bool> numbers(widths.size(), !rows.empty());
    for (const auto& row : rows)
        for (size_t i = 0; i < widths.size(); ++i)
            if (i >= row.size() || !(numeric(row[i]) || row[i] == "-"))
                numbers[i] = false;
    auto line = [&](const std::vector<std::string>& row, bool isHeader) {
        std::string out;
        for (size_t i = 0; i < widths.size(); ++i) {
            const std::string cell = i < row.size() ? row[i] : std::string();
            const std::string pad(widths[i] - cell.size(), ' ');
            const bool right = numbers[i] || (!isHeader && numeric(cell));
            out += i ? "  " : "";
            out += right ? pad + cell : (i + 1 < widths.size() ? cell + pad : cell);
        }
        return out + "\n";
    };
    std::string out = line(header, true);
    size_t total = 0;
    for (size_t w : widths)
        total += w;
    out += std::string(total + 2 * (widths.empty() ? 0 : widths.size() - 1), '-') + "\n";
    for (const auto& row : rows)
        out += line(row, false);
    return out;
}

} // namespace qxsr_tool
