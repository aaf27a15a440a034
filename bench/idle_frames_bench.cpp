// An idle window paints nothing: the real qmx under a private Xvfb with its
// repaint diagnostics on, once on an empty data folder (the home screen)
// and once on a book opened on the Trial balance. After its entrance has
// settled (two quiet seconds in a row, at most 60 s), the next ten seconds
// of its repaint log are read: "frames" counts the frames painted besides
// the diagnostics' own one a second, "busy_seconds" the seconds in which
// anything asked for a frame. Both should be 0; the label names the causes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/book.h"
#include "support/book_builder.h"
#include "support/child_process.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"
#include "support/xvfb_screen.h"

namespace {

using namespace std::chrono_literals;

// The per-second lines of the repaint log, without its header lines.
std::vector<std::string> second_lines(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" page=") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

bool is_idle(const std::string& line) { return line.ends_with(" idle"); }

// "03:58:11 page=Start fps=25 20x a.cpp:1 (x) | 4x b.cpp:2": the fps and
// the causes after it.
std::pair<unsigned, std::string> fps_and_causes(const std::string& line) {
    const size_t at = line.find(" fps=");
    if (at == std::string::npos) return {0, ""};
    std::istringstream in(line.substr(at + 5));
    unsigned fps = 0;
    in >> fps;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return {fps, rest};
}

struct IdleFigures {
    unsigned frames = 0;
    unsigned busy_seconds = 0;
    std::string causes;  // the busy seconds' causes, each once
    std::string error;
};

// Starts qmx with args on a fresh screen, waits for it to settle and reads
// ten seconds of its log.
IdleFigures idle_frames(const std::vector<std::string>& args, std::optional<std::string> start_page,
                        const std::string& page_label) {
    IdleFigures figures;
    if (!qm::test::XvfbScreen::available()) {
        figures.error = "Xvfb is not installed";
        return figures;
    }
    qm::test::XvfbScreen screen;
    if (!screen.ready()) {
        figures.error = "Xvfb did not start";
        return figures;
    }
    qm::test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    const auto log = runtime.path() / "quillmarsh-repaint.log";
    qm::test::ChildProcess qmx(qm::test::qmx_path(), args,
                               {{"DISPLAY", screen.display()},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"NO_AT_BRIDGE", "1"},
                                {"ASAN_OPTIONS", "detect_leaks=0"},
                                {"XDG_RUNTIME_DIR", runtime.path().string()},
                                {"QUILLMARSH_NO_UPDATE", "1"},
                                {"QUILLMARSH_DEBUG_REPAINT", "1"},
                                {"QUILLMARSH_DEBUG_SCREEN", std::move(start_page)}});
    if (!qmx.started() || !screen.wait_for_window("KROVE", 60)) {
        figures.error = "qmx showed no window: " + qmx.stderr_text();
        return figures;
    }
    // The pointer rests over the page, where hover effects would show.
    screen.move_pointer(700, 400);

    const auto settle_deadline = std::chrono::steady_clock::now() + 60s;
    size_t start = 0;
    for (;;) {
        const auto lines = second_lines(log);
        if (lines.size() >= 2 && is_idle(lines[lines.size() - 1]) &&
            is_idle(lines[lines.size() - 2])) {
            start = lines.size();
            break;
        }
        if (std::chrono::steady_clock::now() > settle_deadline) {
            start = lines.size();  // never settled: measured all the same
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto read_deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines = second_lines(log);
    while (lines.size() < start + 10 && std::chrono::steady_clock::now() < read_deadline) {
        std::this_thread::sleep_for(100ms);
        lines = second_lines(log);
    }
    if (!qmx.running() || lines.size() < start + 10) {
        figures.error = "qmx stopped logging: " + qmx.stderr_text();
        return figures;
    }
    std::map<std::string, unsigned> causes;
    for (size_t i = start; i < start + 10; ++i) {
        if (lines[i].find(" page=" + page_label + " ") == std::string::npos) {
            figures.error = "not on the expected page: " + lines[i];
            return figures;
        }
        const auto [fps, listed] = fps_and_causes(lines[i]);
        // A quiet second paints the diagnostics' own frame alone.
        if (fps > 1) figures.frames += fps - 1;
        if (!is_idle(lines[i])) {
            ++figures.busy_seconds;
            ++causes[listed];
        }
    }
    for (const auto& [listed, seconds] : causes) {
        if (!figures.causes.empty()) figures.causes += " ; ";
        figures.causes += listed;
    }
    return figures;
}

void report(benchmark::State& state, const IdleFigures& figures) {
    if (!figures.error.empty()) {
        state.SkipWithError(figures.error.c_str());
        return;
    }
    state.counters["frames"] = figures.frames;
    state.counters["busy_seconds"] = figures.busy_seconds;
    state.SetLabel(figures.causes.empty() ? "idle" : figures.causes);
}

void BM_IdleQmxHomeScreen(benchmark::State& state) {
    for (auto _ : state) {
        qm::test::TempDataFolder data;
        report(state, idle_frames({}, std::nullopt, "Start"));
    }
}
BENCHMARK(BM_IdleQmxHomeScreen)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleQmxTrialBalance(benchmark::State& state) {
    for (auto _ : state) {
        qm::test::TempDataFolder data;
        std::filesystem::path path;
        {
            qm::Book book =
                qm::test::make_book(qm::test::book_request("Meera Traders", true, "ABCPE1234F"));
            qm::test::fill_statement_book(book, {qm::make_date(2024, 4, 1), 1, 400, 60, 3});
            path = book.path;
        }
        report(state, idle_frames({path.string()}, "TrialBalance", "TrialBalance"));
    }
}
BENCHMARK(BM_IdleQmxTrialBalance)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
