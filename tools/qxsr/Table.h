// Plain-text tables: a header row, a rule, and columns padded to their widest
// cell (numbers right-aligned).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace qxsr_tool {

class Table {
public:
    explicit Table(std::vector<std::string> header) : header(std::move(header)) {}
    void add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
    std::string str() const;
    void print(FILE* out) const { std::fputs(str().c_str(), out); }

    static std::string num(double value, int decimals);

private:
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

} // namespace qxsr_tool
