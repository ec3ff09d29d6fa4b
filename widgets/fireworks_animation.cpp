/*
 * Simulates a fireworks show step by step and draws each frame into a grid of coloured characters.
 * Restart resets the frame counter and loads the launch schedule; before it, the grid is empty and
 * Step launches nothing. Each Step clears the grid, launches the rockets due, moves rockets, then
 * moves sparks, so sparks from a burst already fly in that same step. One generator supplies every
 * random value, so the order of the random calls is part of what a fixed seed replays.
 */
#include "widgets/fireworks_animation.h"

#include <algorithm>
#include <cmath>

#include "app/startup_tables.h"

namespace {

const wxColour kRocketHead(255, 220, 50);
const wxColour kTrailNear(180, 150, 50);
const wxColour kTrailFar(120, 100, 40);
const wxColour kBlank(60, 60, 60);
const char kSparkGlyphs[] = "*xo@+XO";

// Frame and column of each launch. The last, at frame 52, leaves 18 frames for its flight and
// sparks.
const FireworksLaunch kSchedule[] = {{0, 18}, {6, 33}, {14, 45}, {25, 12}, {35, 36}, {45, 24}, {52, 48}};

// The index is not checked; callers draw it from 0 to 5.
const wxColour& PaletteColour(int index) {
    return kFireworksPalette[static_cast<size_t>(index)];
}

}  // namespace

FireworksAnimation::FireworksAnimation() : m_rng(std::random_device{}()) {}

FireworksAnimation::FireworksAnimation(uint32_t seed) : m_rng(seed) {}

double FireworksAnimation::RandomReal(double from, double to) {
    return std::uniform_real_distribution<double>(from, to)(m_rng);
}

int FireworksAnimation::RandomInt(int from, int to) {
    return std::uniform_int_distribution<int>(from, to)(m_rng);
}

wxColour FireworksAnimation::BlankColour() {
    return kBlank;
}

// The generator is not reseeded, so a restarted show continues the random sequence instead of
// repeating it.
void FireworksAnimation::Restart() {
    m_frame = 0;
    m_rockets.clear();
    m_sparks.clear();
    ClearGrid();
    m_launches.assign(std::begin(kSchedule), std::end(kSchedule));
}

void FireworksAnimation::ClearGrid() {
    AnimationCell blank;
    blank.glyph = ' ';
    blank.colour = kBlank;
    m_grid.assign(kHeight, std::vector<AnimationCell>(kWidth, blank));
}

void FireworksAnimation::LaunchRocket(double column) {
    FireworksRocket rocket;
    rocket.x = column;
    rocket.y = 19.0;
    // Rising 1.2 to 2 rows per frame from row 19 to a burst row between 2 and 9 takes at most 15
    // steps, so even the last rocket bursts before the show ends.
    rocket.vy = -RandomReal(1.2, 2.0);
    rocket.burstY = RandomReal(2.0, 9.0);
    rocket.colour = PaletteColour(RandomInt(0, 5));
    m_rockets.push_back(rocket);
}

void FireworksAnimation::Burst(double x, double y, const wxColour& colour) {
    const int count = RandomInt(18, 34);
    for (int i = 0; i < count; ++i) {
        FireworksSpark spark;
        const double angle = RandomReal(0.0, 6.2831853);
        const double speed = RandomReal(0.3, 1.4);
        spark.colour = RandomReal(0.0, 1.0) > 0.7 ? PaletteColour(RandomInt(0, 5)) : colour;
        // The factor 1.6 spreads a burst wider in columns than in rows.
        spark.vx = std::cos(angle) * speed * 1.6;
        spark.vy = std::sin(angle) * speed;
        spark.gravity = RandomReal(0.02, 0.05);
        spark.life = RandomInt(12, 28);
        // Life starts at 12 to 28 against a fixed 30, so short-lived sparks are dimmed from the
        // start.
        spark.maxLife = 30;
        spark.glyph = kSparkGlyphs[RandomInt(0, 6)];
        spark.x = x;
        spark.y = y;
        m_sparks.push_back(spark);
    }
}

char FireworksAnimation::SparkGlyph(const FireworksSpark& spark) {
    // With maxLife 30, a spark shows '.' at 4 or less life left, '+' from 5 to 10, and its own
    // glyph above that.
    const double f = spark.maxLife > 0 ? static_cast<double>(spark.life) / spark.maxLife : 0.0;
    if (f < 0.15) return '.';
    if (f < 0.35) return '+';
    return spark.glyph;
}

wxColour FireworksAnimation::SparkColour(const FireworksSpark& spark) {
    const double f = spark.maxLife > 0 ? static_cast<double>(spark.life) / spark.maxLife : 0.0;
    // Full colour down to half life, then a visible drop: at life 14 of 30 a channel of 200
    // becomes 149.
    if (f >= 0.5) return wxColour(spark.colour.Red(), spark.colour.Green(), spark.colour.Blue());
    auto dim = [f](unsigned char channel) {
        return static_cast<unsigned char>(std::clamp(static_cast<int>(channel * f * 1.6), 0, 255));
    };
    return wxColour(dim(spark.colour.Red()), dim(spark.colour.Green()), dim(spark.colour.Blue()));
}

bool FireworksAnimation::Step() {
    // Frames 0 to 69 return true. After that the grid is left untouched, so the last picture
    // stays.
    if (m_frame > kFrameCount - 1) return false;
    ClearGrid();

    for (const FireworksLaunch& launch : m_launches) {
        if (launch.frame == m_frame) LaunchRocket(launch.column);
    }

    // Back to front, so removing a burst rocket keeps the others' order.
    for (size_t i = m_rockets.size(); i-- > 0;) {
        FireworksRocket& rocket = m_rockets[i];
        rocket.y += rocket.vy;
        rocket.x += RandomReal(-0.2, 0.2);
        const int col = std::clamp(static_cast<int>(rocket.x), 0, kWidth - 1);
        const int row = std::clamp(static_cast<int>(rocket.y), 0, kHeight - 1);
        m_grid[row][col] = {'^', kRocketHead};
        m_grid[std::min(row + 1, kHeight - 1)][col] = {'|', kTrailNear};
        m_grid[std::min(row + 2, kHeight - 1)][col] = {'.', kTrailFar};
        if (rocket.y <= rocket.burstY) {
            // Copied because erasing invalidates the reference into m_rockets.
            const FireworksRocket burst = rocket;
            m_rockets.erase(m_rockets.begin() + static_cast<std::ptrdiff_t>(i));
            Burst(burst.x, burst.y, burst.colour);
        }
    }

    // Also back to front, so erasing never skips a spark. Sparks are drawn after rockets and
    // overwrite them where they meet.
    for (size_t i = m_sparks.size(); i-- > 0;) {
        FireworksSpark& spark = m_sparks[i];
        spark.x += spark.vx;
        spark.y += spark.vy;
        spark.vy += spark.gravity;
        spark.vx *= 0.97;
        spark.life -= 1;
        if (spark.life <= 0) {
            m_sparks.erase(m_sparks.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // Off-grid sparks keep flying and ageing; they just are not drawn.
        const long col = std::lround(spark.x);
        // Rounding puts a spark at -0.9 off the grid, where truncation would pull it into row 0.
        const long row = std::lround(spark.y);
        if (col < 0 || col >= kWidth || row < 0 || row >= kHeight) continue;
        m_grid[row][col] = {SparkGlyph(spark), SparkColour(spark)};
    }

    m_frame += 1;
    return true;
}

std::vector<std::vector<AnimationCell>> FireworksAnimation::GetCells() const {
    // Returns a copy, so the caller's cells do not change with the next Step.
    return m_grid;
}
