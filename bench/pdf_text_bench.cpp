// Text extraction of a 50-page generated contract note: every page holds 40
// table rows drawn cell by cell, as brokers' notes draw them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "brokers/layout/pdf_text.h"
#include "support/pdf_writer.h"

namespace {

std::string fifty_page_note() {
    qm::test::PdfWriter w;
    for (int p = 0; p < 50; ++p) {
        w.page();
        w.text(40, 810, 12, "CONTRACT NOTE CUM TAX INVOICE");
        w.text(40, 795, 8, "Trade Date:").text(100, 795, 8, "31/03/2024");
        for (int r = 0; r < 40; ++r) {
            // Rows step down 18 units from 770, so the last one (r = 39) lands at 68, still above
            // zero; more rows or a wider step would need this checked again.
            const double y = 770 - r * 18;
            // Numbers the rows across the whole note, 0 to 1999, so the two long numbers differ in
            // every row: page 2's first row (p = 1, r = 0) gets n = 40, ending in 040. Its parity
            // also alternates S and B.
            const int n = p * 40 + r;
            w.text(30, y, 7, fmt::format("{}", 1300000000000000 + n))
                .text(110, y, 7, "10:15:42")
                .text(150, y, 7, fmt::format("{}", 50000000 + n))
                .text(200, y, 7, "10:15:43")
                .text(240, y, 7, "NIFTY 28MAR24 22000 CE / 28 March 2024")
                .text(400, y, 7, n % 2 ? "B" : "S")
                .text(415, y, 7, "NFO")
                .text(440, y, 7, "50")
                .text(470, y, 7, "0.00")
                .text(500, y, 7, "112.3500")
                .text(545, y, 7, "5,617.50");
        }
    }
    return w.build();
}

// Built on the first call and kept until the program exits, so both benchmarks read the same bytes
// and the reference stays valid.
const std::string& note() {
    static const std::string pdf = fifty_page_note();
    return pdf;
}

void BM_PlainText50Pages(benchmark::State& state) {
    for (auto _ : state) {
        auto text = qm::extract_pdf_plain_text(note(), "");
        if (!text) state.SkipWithError(text.error().c_str());
        // Keeps the compiler from discarding the extraction as unused work.
        benchmark::DoNotOptimize(text);
    }
    // Counts the size of the PDF, not of the extracted text, so throughput here and in the layout
    // benchmark shares one base and can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note().size()));
}
BENCHMARK(BM_PlainText50Pages)->Unit(benchmark::kMillisecond);

void BM_LayoutText50Pages(benchmark::State& state) {
    for (auto _ : state) {
        auto text = qm::extract_pdf_layout_text(note(), "");
        if (!text) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note().size()));
}
BENCHMARK(BM_LayoutText50Pages)->Unit(benchmark::kMillisecond);

}  // namespace
