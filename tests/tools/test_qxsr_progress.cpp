// The progress line when the output is not a terminal: one line per interval,
// with the count, the rate and the time left, and a final line.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/qxsr/Progress.h"
#include "tools/qxsr/Table.h"

using qxsr_tool::Progress;

namespace {

std::vector<std::string> linesOf(FILE* f)
{
    std::rewind(f);
    std::vector<std::string> lines;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f))
        lines.push_back(buffer);
    return lines;
}

} // namespace

TEST(QxsrProgress, NonTerminalPrintsALinePerInterval)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress progress(f, 100, false, 5.0);
    // 10 frames a second for 10 seconds, reported every 0.1 s.
    for (int i = 1; i <= 100; ++i)
        progress.update(i, i * 0.1);
    progress.finish(100, 10.0);
    const std::vector<std::string> lines = linesOf(f);
    std::fclose(f);
    // At 0.1 s, 5.1 s and the end: no carriage returns, whole lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "frames 1/100 (1%)  10.0 fps  ETA 0:10\n");
    EXPECT_EQ(lines[1], "frames 51/100 (51%)  10.0 fps  ETA 0:05\n");
    EXPECT_EQ(lines[2], "frames 100/100 (100%)  10.0 fps  ETA 0:00\n");
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(QxsrProgress, FormatsUnknownTotalsAndLongRuns)
{
    EXPECT_EQ(Progress::format(30, 0, 2.0), "frames 30  15.0 fps  elapsed 0:02");
    EXPECT_EQ(Progress::format(1, 100000, 1.0), "frames 1/100000 (0%)  1.0 fps  ETA 27:46:39");
    EXPECT_EQ(Progress::format(0, 10, 0.0), "frames 0/10 (0%)  0.0 fps  ETA 0:00");
    // More frames than the container announced: the share stops at 100%.
    EXPECT_EQ(Progress::format(12, 10, 1.0), "frames 12/10 (100%)  12.0 fps  ETA 0:00");
}

TEST(QxsrProgress, TerminalRewritesInPlace)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress progress(f, 10, true);
    progress.update(1, 1.0);
    progress.update(10, 2.0);
    progress.finish(10, 2.0);
    std::rewind(f);
    std::string all;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        all += static_cast<char>(c);
    std::fclose(f);
    EXPECT_EQ(all.find('\n'), all.size() - 1); // one line, ended once
    EXPECT_EQ(all.substr(all.rfind('\r') + 1, 19), "frames 10/10 (100%)");
    EXPECT_EQ(all.substr(0, 14), "\rframes 1/10 (");
}

TEST(QxsrTable, PadsColumnsAndRightAlignsNumbers)
{
    qxsr_tool::Table table({"model", "ms"});
    table.add({"a", "1.50"});
    table.add({"longer", "12.25"});
    EXPECT_EQ(table.str(), "model      ms\n-------------\na        1.50\nlonger  12.25\n");
}
