// The domain edges of the plot-file header.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "head.h"
#include "plot/wrthdr.h"
#include "textio/halt.h"

namespace zephalor {
namespace {

constexpr int kTraps = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

// The same arithmetic, told by the floating-point flags of the hardware: 16 when an
// operation raised overflow, division by zero or invalid, else 0.
int flags_status(int32_t cell, float spacing, float origin) {
    std::feclearexcept(kTraps);
    volatile float s = spacing, o = origin;
    volatile double product = static_cast<double>(cell) * static_cast<double>(s);
    volatile double sum = product + static_cast<double>(o);
    volatile float stored = static_cast<float>(sum);
    (void)stored;
    return std::fetestexcept(kTraps) != 0 ? kExitFloat : 0;
}

int value_status(int32_t cell, float spacing, float origin) {
    Head h;
    // West and east edges both on `cell`; south and north are 0.
    h.ixbeg = static_cast<int32_t>(static_cast<uint32_t>(cell) + 1u), h.ixend = cell;
    h.dxkm = spacing, h.x0km = origin;
    h.iybeg = 1, h.iyend = 0;
    try {
        (void)domain_range(h);
    } catch (const RunFailure& f) {
        return f.status;
    }
    return 0;
}

// Shows that the failures are told from the values exactly as the hardware flags tell
// them, over the special values and a spread of ordinary ones.
TEST(DomainRange, FailuresAgreeWithTheFloatingPointFlags) {
    const float inf = std::numeric_limits<float>::infinity();
    const float fmax = std::numeric_limits<float>::max();
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              1.5e-45f,
                              fmax,
                              -fmax,
                              3.0e38f,
                              1.0e30f,
                              inf,
                              -inf,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::signaling_NaN()};
    const int32_t cells[] = {0, 1, -1, 2, 1000, 2000000, INT32_MAX, INT32_MIN};
    for (float s : specials)
        for (float o : specials)
            for (int32_t c : cells) {
                SCOPED_TRACE(testing::Message()
                             << "cell " << c << " spacing " << s << " origin " << o);
                EXPECT_EQ(value_status(c, s, o), flags_status(c, s, o));
            }
    std::mt19937 rng(42);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        const float s = std::bit_cast<float>(bits(rng)), o = std::bit_cast<float>(bits(rng));
        const auto c = static_cast<int32_t>(bits(rng));
        SCOPED_TRACE(testing::Message() << "cell " << c << " spacing " << s << " origin " << o);
        EXPECT_EQ(value_status(c, s, o), flags_status(c, s, o));
    }
}

} // namespace
} // namespace zephalor
