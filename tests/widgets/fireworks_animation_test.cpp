// The fireworks model: 70 frames, the launch schedule, the physics of rockets
// and sparks, fading, and which object wins a shared cell.
#include "widgets/fireworks_animation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using Grid = std::vector<std::vector<AnimationCell>>;

// Glyph and colour both count, so a cell that merely dims is a change.
bool SameCell(const AnimationCell& a, const AnimationCell& b) {
    return a.glyph == b.glyph && a.colour == b.colour;
}

// Sizes are compared before cells, which keeps the indexing into b within bounds.
bool SameGrid(const Grid& a, const Grid& b) {
    if (a.size() != b.size()) return false;
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) return false;
        for (size_t c = 0; c < a[r].size(); ++c) {
            if (!SameCell(a[r][c], b[r][c])) return false;
        }
    }
    return true;
}

// Blank means a space in this exact grey. A space in another colour counts as drawn.
bool IsBlank(const AnimationCell& cell) {
    return cell.glyph == ' ' && cell.colour == wxColour(60, 60, 60);
}

// Takes long because std::lround returns it, so a far-off position is tested before it is narrowed
// or used as an index.
bool InGrid(long row, long col) {
    return row >= 0 && row < 20 && col >= 0 && col < 60;
}

}  // namespace

// Step returns true for each frame it plays, so the loop counts 70, or seven seconds at 100 ms a
// frame. The call after that must return false and leave the grid, the sparks and the frame
// counter alone, so the last picture stays.
TEST(FireworksAnimation, PlaysExactlySeventyFramesThenStopsWithoutChange) {
    FireworksAnimation show(7);
    EXPECT_EQ(show.Width(), 60);
    EXPECT_EQ(show.Height(), 20);
    EXPECT_EQ(show.FrameIntervalMs(), 100);
    show.Restart();
    int frames = 0;
    while (show.Step()) ++frames;
    EXPECT_EQ(frames, 70);
    const Grid last = show.GetCells();
    const auto sparks = show.Sparks().size();
    EXPECT_FALSE(show.Step());
    EXPECT_TRUE(SameGrid(show.GetCells(), last));
    EXPECT_EQ(show.Sparks().size(), sparks);
    EXPECT_EQ(show.Frame(), 70);
}

TEST(FireworksAnimation, RestartGivesBlankGridAndTheSevenScheduledLaunches) {
    FireworksAnimation show(11);
    show.Restart();
    // Forty steps play frames 0 to 39, which covers the first five launches and leaves sparks in
    // the air for Restart to clear.
    for (int i = 0; i < 40; ++i) show.Step();
    ASSERT_FALSE(show.Sparks().empty());
    show.Restart();
    EXPECT_EQ(show.Frame(), 0);
    EXPECT_TRUE(show.Rockets().empty());
    EXPECT_TRUE(show.Sparks().empty());
    // Pairs of launch frame and column. The columns are whole numbers here because the small
    // sideways scatter shows up in the rocket's x, not in the schedule.
    const std::vector<std::pair<int, double>> expected = {{0, 18},  {6, 33},  {14, 45}, {25, 12},
                                                          {35, 36}, {45, 24}, {52, 48}};
    ASSERT_EQ(show.Launches().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(show.Launches()[i].frame, expected[i].first);
        EXPECT_EQ(show.Launches()[i].column, expected[i].second);
    }
    const Grid grid = show.GetCells();
    ASSERT_EQ(grid.size(), 20u);
    for (const auto& row : grid) {
        ASSERT_EQ(row.size(), 60u);
        for (const auto& cell : row) EXPECT_TRUE(IsBlank(cell));
    }
    // A replay after Restart starts from frame 0 again.
    int frames = 0;
    while (show.Step()) ++frames;
    EXPECT_EQ(frames, 70);
}

// Two shows with one seed must match on every frame, not just the last. The third seed guards
// against a show that ignores its seed; one differing frame is enough, since blank early cells may
// well agree.
TEST(FireworksAnimation, SameSeedReplaysTheSameShow) {
    FireworksAnimation a(1234), b(1234), c(4321);
    a.Restart();
    b.Restart();
    c.Restart();
    bool differs = false;
    while (a.Step()) {
        ASSERT_TRUE(b.Step());
        c.Step();
        ASSERT_TRUE(SameGrid(a.GetCells(), b.GetCells())) << "frame " << a.Frame();
        if (!SameGrid(a.GetCells(), c.GetCells())) differs = true;
    }
    EXPECT_TRUE(differs);
}

TEST(FireworksAnimation, FirstFrameShowsOneRocketRisingFromTheBottom) {
    FireworksAnimation show(99);
    show.Restart();
    ASSERT_TRUE(show.Step());
    ASSERT_EQ(show.Rockets().size(), 1u);
    const FireworksRocket& rocket = show.Rockets()[0];
    EXPECT_GE(rocket.vy, -2.0);
    EXPECT_LT(rocket.vy, -1.2);
    // The rocket starts on the bottom row, 19, and has already moved once when the first frame is
    // drawn. With vy from -2.0 up to -1.2, y lies between 17.0 and 17.8, so the head is in row 17
    // for every seed and its two trail cells fill rows 18 and 19.
    EXPECT_DOUBLE_EQ(rocket.y, 19.0 + rocket.vy);
    EXPECT_GE(rocket.x, 17.8);
    EXPECT_LT(rocket.x, 18.2);
    EXPECT_GE(rocket.burstY, 2.0);
    EXPECT_LT(rocket.burstY, 9.0);
    const Grid grid = show.GetCells();
    // Rockets are placed by cutting off the fraction, unlike sparks, which are rounded. As x lies
    // between 17.8 and 18.2, the column may be 17 or 18 and has to be worked out from the rocket.
    const int col = static_cast<int>(rocket.x);
    EXPECT_EQ(grid[17][col].glyph, '^');
    EXPECT_EQ(grid[17][col].colour, wxColour(255, 220, 50));
    EXPECT_EQ(grid[18][col].glyph, '|');
    EXPECT_EQ(grid[18][col].colour, wxColour(180, 150, 50));
    EXPECT_EQ(grid[19][col].glyph, '.');
    EXPECT_EQ(grid[19][col].colour, wxColour(120, 100, 40));
    int drawn = 0;
    for (const auto& row : grid) {
        for (const auto& cell : row) drawn += IsBlank(cell) ? 0 : 1;
    }
    EXPECT_EQ(drawn, 3);
}

// Frame by frame over several seeded shows: sparks follow their physics, age
// by one per frame and leave only when their life runs out (off-grid ones
// included); bursts add 18..34 sparks; each spark cell shows the
// earliest-created spark there, and every other drawn cell is a rocket's.
TEST(FireworksAnimation, SparksMoveAgeAndDrawByTheRules) {
    // Must match the schedule checked in the restart test, because the burst count below is
    // derived from it.
    const std::set<int> launchFrames = {0, 6, 14, 25, 35, 45, 52};
    // Collected over all seeds, since a single show need not send a spark off the grid.
    bool sawOffGrid = false;
    for (uint32_t seed : {1u, 2u, 3u, 42u, 2024u}) {
        FireworksAnimation show(seed);
        show.Restart();
        std::vector<FireworksSpark> before;
        size_t rocketsBefore = 0;
        while (show.Step()) {
            const auto& sparks = show.Sparks();
            // Survivors first, in order; new sparks come after them.
            size_t kept = 0;
            for (const FireworksSpark& old : before) {
                // A spark with one frame of life left is removed in this step, so it has no
                // partner in the new list. The others keep their order, which lets one running
                // index pair old with new.
                if (old.life <= 1) continue;
                ASSERT_LT(kept, sparks.size());
                const FireworksSpark& now = sparks[kept++];
                EXPECT_EQ(now.life, old.life - 1);
                EXPECT_DOUBLE_EQ(now.x, old.x + old.vx);
                // Position moves by the old speed, and gravity and drag change the speed
                // afterwards. From y 5, vy -0.5 and gravity 0.03, the spark goes to y 4.5 with vy
                // -0.47.
                EXPECT_DOUBLE_EQ(now.y, old.y + old.vy);
                EXPECT_DOUBLE_EQ(now.vy, old.vy + old.gravity);
                EXPECT_DOUBLE_EQ(now.vx, old.vx * 0.97);
                if (!InGrid(std::lround(now.y), std::lround(now.x))) sawOffGrid = true;
            }
            const size_t added = sparks.size() - kept;
            // Step has already advanced the counter, so the frame just played is Frame() - 1:
            // after the first step Frame() is 1 and the launch belongs to frame 0.
            const size_t launched = launchFrames.count(show.Frame() - 1);
            // Rockets leave the list by bursting, so the missing ones are the bursts. With two
            // before, one launched and two now, one has burst, and 18 to 34 new sparks are due.
            const size_t burst = rocketsBefore + launched - show.Rockets().size();
            EXPECT_GE(added, burst * 18);
            EXPECT_LE(added, burst * 34);
            for (size_t i = kept; i < sparks.size(); ++i) {
                // Sparks start with part of their life already spent, 11 to 27 out of 30. Those
                // below 15 are therefore dimmed from their first frame.
                EXPECT_EQ(sparks[i].maxLife, 30);
                EXPECT_GE(sparks[i].life, 11);
                EXPECT_LE(sparks[i].life, 27);
                EXPECT_GE(sparks[i].gravity, 0.02);
                EXPECT_LT(sparks[i].gravity, 0.05);
            }

            const Grid grid = show.GetCells();
            // Marks the cells owned by sparks. Such a cell must show its spark even where a rocket
            // is in the same place, so sparks are drawn over rockets.
            std::vector<std::vector<bool>> sparkCell(20, std::vector<bool>(60, false));
            for (size_t i = 0; i < sparks.size(); ++i) {
                const long row = std::lround(sparks[i].y);
                const long col = std::lround(sparks[i].x);
                if (!InGrid(row, col) || sparkCell[row][col]) continue;
                sparkCell[row][col] = true;  // the earliest-created spark here is drawn last
                const AnimationCell& cell = grid[row][col];
                EXPECT_EQ(cell.glyph, FireworksAnimation::SparkGlyph(sparks[i]));
                EXPECT_EQ(cell.colour, FireworksAnimation::SparkColour(sparks[i]));
            }
            for (int r = 0; r < 20; ++r) {
                for (int c = 0; c < 60; ++c) {
                    const AnimationCell& cell = grid[r][c];
                    // Whatever is neither spark nor blank must be one of the three rocket glyphs
                    // in its own colour, which catches cells left over from an earlier frame.
                    if (sparkCell[r][c] || IsBlank(cell)) continue;
                    const bool rocketCell = (cell.glyph == '^' && cell.colour == wxColour(255, 220, 50)) ||
                                            (cell.glyph == '|' && cell.colour == wxColour(180, 150, 50)) ||
                                            (cell.glyph == '.' && cell.colour == wxColour(120, 100, 40));
                    EXPECT_TRUE(rocketCell) << "seed " << seed << " frame " << show.Frame() << " cell " << r
                                            << "," << c << " '" << cell.glyph << "'";
                }
            }
            for (const FireworksRocket& rocket : show.Rockets()) {
                // Rows grow downwards, so a rocket still in flight is below its burst height, with
                // the larger y.
                EXPECT_GT(rocket.y, rocket.burstY);
                const int row = std::clamp(static_cast<int>(rocket.y), 0, 19);
                const int col = std::clamp(static_cast<int>(rocket.x), 0, 59);
                if (!sparkCell[row][col]) {
                    // Asks just for something drawn, because another rocket's trail may cover this
                    // head.
                    EXPECT_NE(grid[row][col].glyph, ' ');
                }
            }
            // Copied, not referenced, because the next Step changes the list that Sparks()
            // returns.
            before = sparks;
            rocketsBefore = show.Rockets().size();
        }
        // The last launch is in frame 52, which leaves 18 steps, 52 to 69, for that rocket to
        // climb and burst.
        EXPECT_TRUE(show.Rockets().empty()) << "every rocket bursts within the show";
    }
    EXPECT_TRUE(sawOffGrid) << "no spark flew off the grid in these shows";
}

TEST(FireworksAnimation, SparksThinOutAndDimInTheSecondHalfOfTheirLife) {
    struct Case {
        int life;
        char glyph;
        wxColour colour;
    };
    // maxLife 30, glyph '@', colour (255, 101, 13).
    const Case cases[] = {
        {30, '@', wxColour(255, 101, 13)},  // f = 1
        {15, '@', wxColour(255, 101, 13)},  // f = 0.5: not dimmed yet
        {12, '@', wxColour(163, 64, 8)},    // f = 0.4: 255 * 0.64 = 163.2
        {9, '+', wxColour(122, 48, 6)},     // f = 0.3
        {6, '+', wxColour(81, 32, 4)},      // f = 0.2
        {4, '.', wxColour(54, 21, 2)},      // f = 0.133
        {1, '.', wxColour(13, 5, 0)},
    };
    for (const Case& c : cases) {
        FireworksSpark spark;
        spark.maxLife = 30;
        spark.life = c.life;
        spark.glyph = '@';
        spark.colour = wxColour(255, 101, 13);
        // Adds the life value to any failure message, since the checks below don't print it.
        SCOPED_TRACE(c.life);
        EXPECT_EQ(FireworksAnimation::SparkGlyph(spark), c.glyph);
        EXPECT_EQ(FireworksAnimation::SparkColour(spark), c.colour);
        // Dimming must darken the colour and leave it opaque.
        EXPECT_EQ(FireworksAnimation::SparkColour(spark).Alpha(), 255);
    }
}
