// Parsing and formatting amounts in bulk, as an import or a long report does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "money/money.h"

namespace {

// One fixed set of a million amounts feeds both cases: formatting takes the numbers directly, and
// parsing takes texts made from them by the formatter and then varied in style. Both sets are
// built on first use and fetched before the timed loop, so building them is not measured.
constexpr size_t VALUE_COUNT = 1'000'000;

const std::vector<qm::Paise>& sample_paise() {
    static const std::vector<qm::Paise> values = [] {
        // The constant seed repeats the same sequence in each run, which keeps results comparable.
        std::mt19937_64 rng(42);
        // Mostly everyday amounts, some large ones.
        std::uniform_int_distribution<int64_t> everyday(-10'000'000, 10'000'000);
        std::uniform_int_distribution<int64_t> large(-1'000'000'000'000, 1'000'000'000'000);
        std::vector<qm::Paise> v(VALUE_COUNT);
        // One value in eight is drawn from the range up to 1,000 crore rupees, the others from up
        // to one lakh rupees either way.
        for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 8 == 0) ? large(rng) : everyday(rng);
        return v;
    }();
    return values;
}

// Texts in the forms brokers write: grouped, bracketed negatives, plain.
const std::vector<std::string>& sample_texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        t.reserve(VALUE_COUNT);
        size_t i = 0;
        for (qm::Paise p : sample_paise()) {
            std::string s = qm::format_inr(p);
            // The style follows the position. Multiples of 8 are also multiples of 4, so the large
            // amounts all stay in the formatter's own form.
            switch (i++ % 4) {
                case 0:
                    break;
                case 1:
                    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
                    break;
                case 2:
                    // Positive amounts have no sign to replace and stay grouped; -12,345.67
                    // becomes (12,345.67).
                    if (s.front() == '-') {
                        s.front() = '(';
                        s.push_back(')');
                    }
                    break;
                case 3:
                    s = "  \u20B9 " + s + " ";
                    break;
            }
            t.push_back(std::move(s));
        }
        return t;
    }();
    return texts;
}

void BM_ParseAmount(benchmark::State& state) {
    const auto& texts = sample_texts();
    for (auto _ : state) {
        for (const auto& text : texts) benchmark::DoNotOptimize(qm::parse_amount(text));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_ParseAmount)->Unit(benchmark::kMillisecond);

void BM_FormatInr(benchmark::State& state) {
    const auto& values = sample_paise();
    for (auto _ : state) {
        for (qm::Paise p : values) benchmark::DoNotOptimize(qm::format_inr(p));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatInr)->Unit(benchmark::kMillisecond);

}  // namespace
